#pragma once
// pictool: a developer command over the toolkit. Each subcommand lives in its own file
// and registers itself here.
#include <QString>
#include <QStringList>

struct PictoolCommand {
    const char* name;
    const char* usage;
    const char* summary; // one line for --help
    // Returns the exit status; throwing prints the error's text and exits 1.
    int (*run)(const QStringList& args);
    // Drawing pictures (metafile text above all) needs a GUI application object; commands
    // over names and numbers run without one.
    bool readsPictures;
};

bool RegisterPictoolCommand(const PictoolCommand& command);

// A command that reads or writes picture files.
#define PICTOOL_COMMAND(name, usage, summary, fn) \
    static const bool pictoolRegistered_##fn = RegisterPictoolCommand({name, usage, summary, fn, true});
// A command over names, extensions and numbers only.
#define PICTOOL_NAME_COMMAND(name, usage, summary, fn) \
    static const bool pictoolRegistered_##fn = RegisterPictoolCommand({name, usage, summary, fn, false});

// Takes "--option VALUE" out of args; returns the value or def.
QString TakeOption(QStringList& args, const QString& option, const QString& def = QString());
// Takes a flag "--flag" out of args.
bool TakeFlag(QStringList& args, const QString& flag);
// Prints a line to standard output.
void PrintLine(const QString& text);
// Throws a usage error for the command.
[[noreturn]] void UsageError(const char* usage);
