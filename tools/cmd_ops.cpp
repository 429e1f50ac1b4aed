// pictool commands over saving and the bitmap operations.
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/gifsave.h"
#include "imaging/saving.h"
#include "tools/pictool.h"
#include "tools/pictool_common.h"

namespace {

std::unique_ptr<TBitmap> LoadAsBitmap(const QString& fileName)
{
    auto g = PictoolLoad("orvanecapture", fileName);
    return GraphicToBitmap(g.get(), true);
}

void WritePng(const TBitmap& bitmap, const QString& out)
{
    QImage img = PictoolRender(bitmap);
    if (!img.save(out, "PNG"))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\".").arg(out));
}

int ToInt(const QString& text, const char* usage)
{
    bool ok = false;
    int v = text.toInt(&ok);
    if (!ok)
        UsageError(usage);
    return v;
}

int RunSave(const QStringList& args)
{
    if (args.size() != 2)
        UsageError("save FILE OUT");
    auto b = LoadAsBitmap(args[0]);
    PrintLine(SaveByExtension(b.get(), args[1], ".bmp"));
    return 0;
}

int RunUnique(const QStringList& args)
{
    if (args.size() != 1)
        UsageError("unique NAME");
    PrintLine(UniqueFileName(args[0]));
    return 0;
}

int RunRotate(const QStringList& args)
{
    const char* usage = "rotate left|right FILE OUT.png";
    if (args.size() != 3 || (args[0] != "left" && args[0] != "right"))
        UsageError(usage);
    auto b = LoadAsBitmap(args[1]);
    if (args[0] == "left")
        RotateLeft(b.get());
    else
        RotateRight(b.get());
    WritePng(*b, args[2]);
    return 0;
}

int RunFit(const QStringList& args)
{
    const char* usage = "fit height|width|max|percent VALUE FILE";
    if (args.size() != 3)
        UsageError(usage);
    const QStringList modes = {"height", "width", "max", "percent"};
    const int mode = int(modes.indexOf(args[0]));
    if (mode < 0)
        UsageError(usage);
    const int value = ToInt(args[1], usage);
    auto b = LoadAsBitmap(args[2]);
    TRect r;
    FitSize(b.get(), uint8_t(mode), value, r);
    PrintLine(QStringLiteral("%1 %2 %3 %4").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom));
    return 0;
}

int RunResample(const QStringList& args)
{
    const char* usage = "resample WIDTH HEIGHT FILE OUT.png";
    if (args.size() != 4)
        UsageError(usage);
    const int w = ToInt(args[0], usage), h = ToInt(args[1], usage);
    if (w <= 0 || h <= 0)
        throw Exception(QStringLiteral("The size must be positive"));
    auto b = LoadAsBitmap(args[2]);
    HalftoneResample(w, h, b.get());
    WritePng(*b, args[3]);
    return 0;
}

int RunGif(const QStringList& args)
{
    if (args.size() != 2)
        UsageError("gif FILE OUT.gif");
    auto b = LoadAsBitmap(args[0]);
    SaveAsGIF(b.get(), args[1]);
    return 0;
}

} // namespace

PICTOOL_COMMAND("save", "save FILE OUT", "save FILE in the format OUT's extension names; print the name written", RunSave)
PICTOOL_NAME_COMMAND("unique", "unique NAME", "print the first free name for NAME", RunUnique)
PICTOOL_COMMAND("rotate", "rotate left|right FILE OUT.png", "rotate a quarter turn and write a PNG file", RunRotate)
PICTOOL_COMMAND("fit", "fit height|width|max|percent VALUE FILE", "print the target rectangle for a fitted size", RunFit)
PICTOOL_COMMAND("resample", "resample WIDTH HEIGHT FILE OUT.png", "resample to WIDTH x HEIGHT and write a PNG file", RunResample)
PICTOOL_COMMAND("gif", "gif FILE OUT.gif", "save as a GIF file with the programs' colour reduction", RunGif)
