#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/registry.h"
#include "tools/pictool.h"
#include "tools/pictool_common.h"

#include <QPainter>

TGraphicClass PictoolKindForFile(const QString& program, const QString& fileName)
{
    if (TGraphicClass kind = GraphicClassForFile(fileName))
        return kind;
    QString ext = ExtractFileExt(fileName).mid(1);
    FillRegistryForProgram(program);
    if (TGraphicClass kind = FindGraphicClassByExtension(ext))
        return kind;
    throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(ext));
}

std::unique_ptr<TGraphic> PictoolLoad(const QString& program, const QString& fileName)
{
    TGraphicClass kind = PictoolKindForFile(program, fileName);
    std::unique_ptr<TGraphic> g = kind->create();
    g->LoadFromFile(fileName);
    // A reader that gave up part-way must not pass for a picture.
    if (g->Empty())
        throw EInvalidGraphic(QStringLiteral("\"%1\" could not be decoded").arg(fileName));
    return g;
}

QImage PictoolRender(const TGraphic& graphic)
{
    if (graphic.Empty())
        throw EInvalidGraphic(QStringLiteral("The picture is empty"));
    QImage out(graphic.Width(), graphic.Height(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    graphic.Draw(p, QRectF(0, 0, graphic.Width(), graphic.Height()));
    p.end();
    return out;
}

static int RunInfo(const QStringList& in)
{
    QStringList args = in;
    QString program = TakeOption(args, "--program", "orvanecapture");
    if (args.size() != 1)
        UsageError("info [--program orvanecapture|pavisk] FILE");
    auto g = PictoolLoad(program, args[0]);
    PrintLine(QStringLiteral("%1 %2 %3 %4").arg(g->ClassName()).arg(g->Width()).arg(g->Height()).arg(g->FrameCount()));
    return 0;
}
PICTOOL_COMMAND("info", "info [--program orvanecapture|pavisk] FILE",
                "print the picture kind, width, height and frame count", RunInfo)

static int RunDecode(const QStringList& in)
{
    QStringList args = in;
    QString program = TakeOption(args, "--program", "orvanecapture");
    if (args.size() != 2)
        UsageError("decode [--program orvanecapture|pavisk] FILE OUT.png");
    auto g = PictoolLoad(program, args[0]);
    QImage img = PictoolRender(*g);
    if (!img.save(args[1], "PNG"))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\".").arg(args[1]));
    return 0;
}
PICTOOL_COMMAND("decode", "decode [--program orvanecapture|pavisk] FILE OUT.png",
                "write the first frame as a PNG file", RunDecode)

static int RunKind(const QStringList& args)
{
    if (args.size() != 1)
        UsageError("kind NAME");
    TGraphicClass kind = GraphicClassForFile(args[0]);
    PrintLine(kind ? kind->ClassName() : QStringLiteral("none"));
    return 0;
}
PICTOOL_NAME_COMMAND("kind", "kind NAME", "print the picture kind the fixed extension table gives NAME", RunKind)
