#pragma once
// pictool: a developer command over the toolkit. Each subcommand lives in its own file
// and registers itself here.
#include <QString>
#include <QStringList>

struct PictoolCommand {
    const char* name;
    const char* usage;
    // Returns the exit status; throwing prints the error's text and exits 1.
    int (*run)(const QStringList& args);
};

bool RegisterPictoolCommand(const PictoolCommand& command);

#define PICTOOL_COMMAND(name, usage, fn) \
    static const bool pictoolRegistered_##fn = RegisterPictoolCommand({name, usage, fn});

// Takes "--option VALUE" out of args; returns the value or def.
QString TakeOption(QStringList& args, const QString& option, const QString& def = QString());
// Takes a flag "--flag" out of args.
bool TakeFlag(QStringList& args, const QString& flag);
// Prints a line to standard output.
void PrintLine(const QString& text);
// Throws a usage error for the command.
[[noreturn]] void UsageError(const char* usage);
