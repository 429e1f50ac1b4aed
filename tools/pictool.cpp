#include "tools/pictool.h"
#include "imaging/errors.h"

#include <QGuiApplication>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#ifndef PROGRAM_VERSION
#define PROGRAM_VERSION "0"
#endif

namespace {
std::map<std::string, PictoolCommand>& Commands()
{
    static std::map<std::string, PictoolCommand> commands;
    return commands;
}

struct UsageException {
    QString text;
};
}

bool RegisterPictoolCommand(const PictoolCommand& command)
{
    Commands()[command.name] = command;
    return true;
}

QString TakeOption(QStringList& args, const QString& option, const QString& def)
{
    int i = args.indexOf(option);
    if (i < 0)
        return def;
    if (i + 1 >= args.size())
        throw UsageException{QStringLiteral("%1 needs a value").arg(option)};
    QString value = args[i + 1];
    args.remove(i, 2);
    return value;
}

bool TakeFlag(QStringList& args, const QString& flag) { return args.removeAll(flag) > 0; }

void PrintLine(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

void UsageError(const char* usage) { throw UsageException{QStringLiteral("usage: pictool %1").arg(QString::fromUtf8(usage))}; }

static void PrintCommands()
{
    for (const auto& [name, command] : Commands())
        std::printf("  %s\n      %s\n", command.usage, command.summary);
}

static void PrintHelp()
{
    std::fputs("Usage: pictool COMMAND [ARGUMENT...]\n"
               "Reads, converts and measures picture files as Orvane Capture and Screen Vellisk do.\n"
               "Pictures are read by their file extension; --program chooses whose registry of\n"
               "picture formats answers (orvanecapture by default).\n\n"
               "Commands:\n",
               stdout);
    PrintCommands();
    std::fputs("\nOptions:\n"
               "  -h, --help     show this help and exit\n"
               "  -V, --version  show the version and exit\n\n"
               "Exit status:\n"
               "  0  done\n"
               "  1  the picture or a file failed: it could not be read or decoded whole, or\n"
               "     could not be written; the reason is printed on standard error\n"
               "  2  wrong usage\n",
               stdout);
}

static int UsageFailure(const QString& what)
{
    std::fprintf(stderr, "pictool: %s\nTry 'pictool --help' for more information.\n", what.toUtf8().constData());
    return 2;
}

static void IgnoreMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The application object a command needs: a GUI one only where pictures are drawn.
static std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool readsPictures)
{
    if (!readsPictures)
        return std::make_unique<QCoreApplication>(argc, argv);
    // No window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    // Setting up the GUI object looks at the desktop session and warns about what it
    // lacks; a command-line tool has no session to report on.
    QtMessageHandler previous = qInstallMessageHandler(IgnoreMessage);
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return app;
}

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        return UsageFailure(QStringLiteral("no command given"));
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        PrintHelp();
        return 0;
    }
    if (args.first() == QLatin1String("--version") || args.first() == QLatin1String("-V")) {
        std::printf("pictool %s\n", PROGRAM_VERSION);
        return 0;
    }
    auto it = Commands().find(args.first().toStdString());
    if (it == Commands().end())
        return UsageFailure(QStringLiteral("unknown command '%1'").arg(args.first()));
    args.removeFirst();
    auto app = MakeApplication(argc, argv, it->second.readsPictures);
    try {
        int rc = it->second.run(args);
        std::fflush(stdout);
        return rc;
    } catch (const UsageException& u) {
        std::fprintf(stderr, "%s\n", u.text.toUtf8().constData());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ExceptionText(e).toUtf8().constData());
        return 1;
    }
}
