#include "platform/startup.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>
#include <cstdio>

#ifndef PROGRAM_VERSION
#define PROGRAM_VERSION "0"
#endif

void PreferX11Platform()
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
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
const QStringList kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

QString HelpText(const ProgramUsage& usage)
{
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
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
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
            ++i;
        } else if (!kQtFlags.contains(arg)) {
            return UsageError(usage, QStringLiteral("unknown option '%1'").arg(arg));
        }
    }
    if (names.size() > 1)
        return UsageError(usage, QStringLiteral("one name at the most, %1 given").arg(names.size()));
    if (!names.isEmpty())
        result.name = names.first();
    return result;
}

ProgramArguments ReadProgramArguments(int argc, char** argv, const ProgramUsage& usage)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    ProgramArguments result = ReadProgramArguments(args, usage);
    std::fputs(result.out.toLocal8Bit().constData(), stdout);
    std::fputs(result.err.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    return result;
}

QUrl NameAsDropUrl(const QString& name)
{
    QUrl url = QUrl::fromUserInput(name, QDir::currentPath(), QUrl::AssumeLocalFile);
    if (url.isLocalFile())
        return QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath());
    return url;
}
