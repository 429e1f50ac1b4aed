/*
 * Settles, before the application object exists, which window system will be used, whether it
 * answers, and what the command line asks for. The display check follows the order in which a
 * platform is chosen, from the command line through the environment to a guess from the session,
 * and succeeds as soon as one candidate can be reached. The argument reader turns the command line
 * into a result that either ends the program with an exit code or carries one name to open.
 * Environment changes come first, since the display check reads the same variables.
 */
#include "platform/startup.h"
#include "platform/windowsystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#ifndef PROGRAM_VERSION
#define PROGRAM_VERSION "0"
#endif

void PreferX11Platform()
{
#ifdef Q_OS_LINUX
    // Both displays must be announced, as X11 programs reach a Wayland session through DISPLAY; a
    // platform the user has already set is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
#endif
}

namespace {
#ifdef Q_OS_LINUX
// The value of a Qt option given on the command line ("-platform xcb"), or empty.
QString QtOptionValue(int argc, char** argv, const char* option)
{
    // The bound leaves room for a value, so an option standing last counts as not given. The first
    // match wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], option) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return QString();
}

bool XDisplayReachable(const QString& name, QString& why)
{
    if (name.isEmpty()) {
        why = QStringLiteral("DISPLAY is not set");
        return false;
    }
    const bool reached = XServerAnswers(name);
    if (!reached)
        why = QStringLiteral("cannot connect to the X display %1").arg(name);
    return reached;
}

bool WaylandDisplayReachable(QString& why)
{
    // As the Wayland client library finds its compositor's socket.
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    // An absolute name is the socket's path itself; any other is looked up in the runtime folder,
    // so wayland-0 with /run/user/1000 gives /run/user/1000/wayland-0.
    if (!name.startsWith(u'/')) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            why = QStringLiteral("XDG_RUNTIME_DIR is not set, so no Wayland display can be found");
            return false;
        }
        name = runtime + u'/' + name;
    }
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool reached = false;
    // Strictly less, so that at least one byte of the zeroed array stays behind the path as its
    // terminator. A longer path is never cut short but reported as unreachable.
    if (size_t(path.size()) < sizeof address.sun_path) {
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // The connection is only a probe: it is closed at once, and nothing is sent over it.
            reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            close(fd);
        }
    }
    if (!reached)
        why = QStringLiteral("cannot connect to the Wayland display %1").arg(name);
    return reached;
}

// The platforms Qt will try, any of which will do: the command line's, QT_QPA_PLATFORM's,
// else X11, after Wayland where a Wayland session is announced.
QStringList ChosenPlatforms(int argc, char** argv)
{
    QString chosen = QtOptionValue(argc, argv, "-platform");
    if (chosen.isEmpty())
        chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (chosen.isEmpty())
        chosen = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
                         || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                     ? QStringLiteral("wayland;xcb")
                     : QStringLiteral("xcb");
    QStringList platforms;
    // Platform arguments after a colon are dropped and the order is kept: "wayland;xcb:x" gives
    // wayland, then xcb.
    for (const QString& entry : chosen.split(u';', Qt::SkipEmptyParts))
        platforms << entry.section(u':', 0, 0).trimmed();
    return platforms;
}
#endif
} // namespace

bool DisplayReachable(int argc, char** argv, const QString& program)
{
#ifdef Q_OS_LINUX
    QStringList reasons;
    // One reachable platform is enough; a reason is kept for each one that fails, and they are
    // printed only when all have failed.
    for (const QString& platform : ChosenPlatforms(argc, argv)) {
        QString why;
        if (platform == QLatin1String("xcb")) {
            QString name = QtOptionValue(argc, argv, "-display");
            if (name.isEmpty())
                name = qEnvironmentVariable("DISPLAY");
            if (XDisplayReachable(name, why))
                return true;
        } else if (platform.startsWith(QLatin1String("wayland"))) {
            // The prefix test also takes in variants such as wayland-egl, which need the same
            // compositor socket.
            if (WaylandDisplayReachable(why))
                return true;
        } else {
            return true;
        }
        reasons << why;
    }
    // No reasons means the list held no entry at all, as with a value of just ";". Nothing was
    // found unreachable, so the start goes on.
    if (reasons.isEmpty())
        return true;
    const QString text = QStringLiteral("%1: no display (%2).\n"
                                        "Run it inside a desktop session, or under a virtual X server:\n"
                                        "  xvfb-run -a %1\n")
                             .arg(program, reasons.join(QStringLiteral("; ")));
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    return false;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    Q_UNUSED(program);
    return true;
#endif
}

QString ProgramVersion()
{
    return QStringLiteral(PROGRAM_VERSION);
}

namespace {
// The options QApplication takes out of the command line itself.
const QStringList kQtOptionsWithValue = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                         "-qmljsdebugger", "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
                                         "-session", "-display", "-geometry", "-title", "-name", "-style",
                                         "-stylesheet"};
// These stand alone. An option that takes a value must be in the list above instead, or its value
// would be read as the name to open.
const QStringList kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

QString HelpText(const ProgramUsage& usage)
{
    // All four texts go into one arg call, which replaces the markers in a single pass, so a "%1"
    // within the summary or details is printed as it stands.
    return QStringLiteral("Usage: %1 [OPTION] %2\n%3\n\n%4\n\n"
                          "Options:\n"
                          "  -h, --help     show this help and exit\n"
                          "  -V, --version  show the version and exit\n\n"
                          "Exit status: 0 when the program ends normally, 2 for wrong usage.\n")
        .arg(usage.program, usage.operand, usage.summary, usage.details);
}

ProgramArguments UsageError(const ProgramUsage& usage, const QString& what)
{
    ProgramArguments a;
    // The same 2 that the help text promises for wrong usage.
    a.exitCode = 2;
    a.err = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(usage.program, what);
    return a;
}
} // namespace

ProgramArguments ReadProgramArguments(const QStringList& args, const ProgramUsage& usage)
{
    ProgramArguments result;
    QStringList names;
    bool optionsEnd = false;
    // Arguments are judged from left to right and the first that settles the matter returns:
    // "--help -x" shows the help, while "-x --help" is a usage error.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" counts as a name, and after "--" everything does, so a file called -x can be
        // given as "-- -x".
        if (optionsEnd || arg == QLatin1String("-") || !arg.startsWith(u'-')) {
            names << arg;
        } else if (arg == QLatin1String("--")) {
            optionsEnd = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.exitCode = 0;
            result.out = HelpText(usage);
            return result;
        } else if (arg == QLatin1String("--version") || arg == QLatin1String("-V")) {
            result.exitCode = 0;
            result.out = QStringLiteral("%1 %2\n").arg(usage.program, ProgramVersion());
            return result;
        } else if (kQtOptionsWithValue.contains(arg)) {
            if (i + 1 >= args.size())
                return UsageError(usage, QStringLiteral("option '%1' needs a value").arg(arg));
            // The value is skipped unread, so "-title --help" sets a title and shows no help.
            ++i;
        } else if (!kQtFlags.contains(arg)) {
            return UsageError(usage, QStringLiteral("unknown option '%1'").arg(arg));
        }
    }
    // Names are counted only after the loop, so help or version still wins when two names come
    // before it. On the way out exitCode keeps its -1, which tells the caller to run.
    if (names.size() > 1)
        return UsageError(usage, QStringLiteral("one name at the most, %1 given").arg(names.size()));
    if (!names.isEmpty())
        result.name = names.first();
    return result;
}

ProgramArguments ReadProgramArguments(int argc, char** argv, const ProgramUsage& usage)
{
    // Counting from 1 leaves out the program's own name, which the other overload does not expect.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    ProgramArguments result = ReadProgramArguments(args, usage);
    // For a normal run both texts are empty and nothing is printed.
    std::fputs(result.out.toLocal8Bit().constData(), stdout);
    std::fputs(result.err.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    return result;
}

QUrl NameAsDropUrl(const QString& name)
{
    // A name without a scheme is taken as a local file even when no such file exists; one with a
    // scheme such as https stays a link. From the folder /home/u, notes.txt becomes the file URL
    // of /home/u/notes.txt.
    QUrl url = QUrl::fromUserInput(name, QDir::currentPath(), QUrl::AssumeLocalFile);
    if (url.isLocalFile())
        return QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath());
    return url;
}
