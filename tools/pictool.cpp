#include "tools/pictool.h"
#include "imaging/errors.h"

#include <QGuiApplication>
#include <cstdio>
#include <map>
#include <string>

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

static void PrintUsage()
{
    std::fputs("usage: pictool COMMAND ...\n", stderr);
    for (const auto& [name, command] : Commands())
        std::fprintf(stderr, "  pictool %s\n", command.usage);
}

int main(int argc, char** argv)
{
    // Metafile drawing and fonts need a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        PrintUsage();
        return 2;
    }
    auto it = Commands().find(args.first().toStdString());
    if (it == Commands().end()) {
        PrintUsage();
        return 2;
    }
    args.removeFirst();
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
