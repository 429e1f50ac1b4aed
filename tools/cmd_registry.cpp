#include "imaging/errors.h"
#include "imaging/registry.h"
#include "tools/pictool.h"

// The named program's registry answers, as its windows would see them.

static int RunMask(const QStringList& in)
{
    QStringList args = in;
    QString program = TakeOption(args, "--program", "orvanecapture");
    if (!args.isEmpty())
        UsageError("mask [--program orvanecapture|pavisk]");
    FillRegistryForProgram(program);
    PrintLine(RegisteredExtensionMask());
    return 0;
}
PICTOOL_NAME_COMMAND("mask", "mask [--program orvanecapture|pavisk]", "print the registered-extension mask", RunMask)

static int RunFilter(const QStringList& in)
{
    QStringList args = in;
    QString program = TakeOption(args, "--program", "orvanecapture");
    if (!args.isEmpty())
        UsageError("filter [--program orvanecapture|pavisk]");
    FillRegistryForProgram(program);
    PrintLine(RegisteredFormatFilter());
    return 0;
}
PICTOOL_NAME_COMMAND("filter", "filter [--program orvanecapture|pavisk]", "print the open dialog's file-type filter", RunFilter)

static int RunLookup(const QStringList& in)
{
    QStringList args = in;
    QString program = TakeOption(args, "--program", "orvanecapture");
    if (args.size() != 1)
        UsageError("lookup [--program orvanecapture|pavisk] EXT");
    FillRegistryForProgram(program);
    QString ext = args[0].startsWith('.') ? args[0].mid(1) : args[0];
    TGraphicClass kind = FindGraphicClassByExtension(ext);
    if (!kind)
        throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(ext));
    PrintLine(kind->ClassName());
    return 0;
}
PICTOOL_NAME_COMMAND("lookup", "lookup [--program orvanecapture|pavisk] EXT",
                     "print the picture kind the registry gives EXT", RunLookup)
