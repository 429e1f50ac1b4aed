#pragma once
// Start-up shared by both programs: the window-system choice and the command line.
#include <QString>
#include <QStringList>
#include <QUrl>

// In a Wayland session the programs run through XWayland, so staying on top, window
// shapes and hot keys keep working; call before the application object exists.
void PreferX11Platform();

// Whether the window system that the application object is about to connect to can be
// reached (X11 or Wayland; other platforms such as offscreen need no display). When it
// cannot, says so on standard error, where Qt would abort. Call after PreferX11Platform.
bool DisplayReachable(int argc, char** argv, const QString& program);

// What a program says about itself in --help.
struct ProgramUsage {
    QString program; // the command's name
    QString operand; // what it may be given, e.g. "[FILE|FOLDER]"
    QString summary; // one line on what the program is
    QString details; // what the operand does, and anything else worth a paragraph
};

// The command line read: either end at once with exitCode (help, version, wrong usage),
// printing out on standard output and err on standard error, or run and open name
// (empty when none was given).
struct ProgramArguments {
    int exitCode = -1;
    QString out;
    QString err;
    QString name;
};

// Reads the arguments after the program's name. It runs before the application object
// exists, so --help and --version need no display; Qt's own options (-display,
// -platform, ...) are passed over for Qt to take.
ProgramArguments ReadProgramArguments(const QStringList& args, const ProgramUsage& usage);
// ReadProgramArguments over main's argv; prints what it says.
ProgramArguments ReadProgramArguments(int argc, char** argv, const ProgramUsage& usage);

// The version every program reports.
QString ProgramVersion();

// A name from the command line as a drop would carry it: a local file (a relative name
// is taken from the working folder) or a link.
QUrl NameAsDropUrl(const QString& name);
