#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/kindbyname.h"
#include "imaging/registry.h"
#include "tools/pictool.h"
#include "tools/pictool_common.h"

#include <QImageWriter>
#include <QPainter>

TGraphicClass PictoolKindForFile(const QString& program, const QString& fileName)
{
    // The program's registry is needed, and its name checked, only where the fixed table
    // does not know the name.
    if (!GraphicClassForFile(fileName))
        FillRegistryForProgram(program);
    if (TGraphicClass kind = KindForFileName(fileName).kind)
        return kind;
    throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(ExtractFileExt(fileName).mid(1)));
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
    graphic.DrawChecked(p, QRectF(0, 0, graphic.Width(), graphic.Height()));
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

static bool AllOpaque(const QImage& argb)
{
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

static int RunDecode(const QStringList& in)
{
    QStringList args = in;
    QString program = TakeOption(args, "--program", "orvanecapture");
    if (args.size() != 2)
        UsageError("decode [--program orvanecapture|pavisk] FILE OUT.png");
    auto g = PictoolLoad(program, args[0]);
    QImage img = PictoolRender(*g);
    // What the picture draws as: an opaque one is written without an alpha channel.
    if (AllOpaque(img))
        img = img.convertToFormat(QImage::Format_RGB888);
    // The output is for inspection: speed matters more than its size. Qt's PNG writer
    // turns quality 80 into zlib's fastest level (its default level takes several times
    // as long as reading and drawing a large photo).
    QImageWriter writer(args[1], "png");
    writer.setQuality(80);
    if (!writer.write(img))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(args[1], writer.errorString()));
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
