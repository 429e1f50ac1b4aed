/*
 * Decodes run-length rows of 8-bit palette indices into an indexed image, then colours it from a
 * palette file in the same directory. ReadData fills the pixels before it looks for the palette,
 * so an absent, oversized or unrecognised one costs the colours and not the picture. GreyRamp is
 * both that fallback and the table DecodeHaloPalette starts from.
 */
#include "imaging/formats/cut.h"
#include "imaging/formats/readerkit.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

GRAPHIC_CLASS_IMPL(TCUTGraphic, TGraphicExGraphic::StaticClass())

using readerkit::ByteCursor;

namespace {

constexpr const char* kFormat = "Dr. Halo CUT";
const QString kTruncated = QStringLiteral("Dr. Halo CUT: the file is truncated");

// The .pal file beside the picture, its name compared without regard to case.
QString FindPaletteFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return QString();
    QFileInfo info(fileName);
    QDir dir = info.absoluteDir();
    QString base = info.fileName();
    int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    const QString wanted = base + QStringLiteral(".pal");
    const QStringList names = dir.entryList(QDir::Files | QDir::Readable | QDir::Hidden);
    for (const QString& n : names)
        if (n.compare(wanted, Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return QString();
}

QVector<QRgb> GreyRamp()
{
    QVector<QRgb> p(256);
    for (int i = 0; i < 256; ++i)
        p[i] = qRgb(i, i, i);
    return p;
}

} // namespace

QVector<QRgb> TCUTGraphic::DecodeHaloPalette(const QByteArray& data)
{
    constexpr int kHeader = 40, kBlock = 512;
    // An empty result tells ReadData that this is no palette, and it then uses the grey ramp.
    if (data.size() < kHeader || data[0] != 'A' || data[1] != 'H')
        return {};
    ByteCursor in(data, kFormat, kTruncated);
    in.Seek(12);
    int maxIndex = in.U16();
    int maxR = in.U16(), maxG = in.U16(), maxB = in.U16();
    // maxIndex is inclusive, so 255 is the last value that fits the 256-entry table.
    if (maxIndex > 255)
        maxIndex = 255;
    // Maps 0..max onto 0..255, rounded to nearest: with max 63, 32 gives (8160 + 31) / 63 = 130. A
    // zero max counts as 255, which leaves values up to 255 unchanged.
    auto scale = [](int v, int max) {
        if (max <= 0)
            max = 255;
        return std::clamp(int((int64_t(v) * 255 + max / 2) / max), 0, 255);
    };
    QVector<QRgb> palette = GreyRamp();
    // The first block holds 78 colours after the header: they end at 508, six more bytes would
    // pass 512, so the next colour is read at 512.
    int64_t pos = kHeader;
    for (int i = 0; i <= maxIndex; ++i) {
        // A colour never straddles a 512-byte block; the rest of a block is filler.
        if (pos % kBlock + 6 > kBlock)
            pos += kBlock - pos % kBlock;
        // A short file keeps the colours read so far; the later entries stay grey.
        if (pos + 6 > data.size())
            break;
        in.Seek(pos);
        int r = in.U16(), g = in.U16(), b = in.U16();
        palette[i] = qRgb(scale(r, maxR), scale(g, maxG), scale(b, maxB));
        pos += 6;
    }
    return palette;
}

void TCUTGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    ByteCursor in(data, kFormat, kTruncated);
    int w = in.U16(), h = in.U16();
    in.U16(); // reserved
    if (w == 0 || h == 0)
        throw EInvalidGraphic(QStringLiteral("Dr. Halo CUT: the picture size %1 x %2 is empty").arg(w).arg(h));
    // Each line costs at least its two-byte length, so the file bounds the height.
    if (int64_t(h) * 2 > in.Remaining())
        throw EInvalidGraphic(kTruncated);
    CheckPixelBudget(w, h, 8);
    QImage img(w, h, QImage::Format_Indexed8);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
    // Rows may end early; pixels they do not reach keep index 0.
    img.fill(0);
    for (int y = 0; y < h; ++y) {
        int length = in.U16();
        const int64_t lineEnd = in.Pos() + length;
        if (lineEnd > in.Size())
            throw EInvalidGraphic(kTruncated);
        uchar* row = img.scanLine(y);
        int x = 0;
        while (in.Pos() < lineEnd) {
            uint8_t code = in.U8();
            if (code == 0)
                break;
            int count = code & 0x7F;
            // High bit set: the low seven bits repeat one byte, so 85 07 is five pixels of index
            // 7. Clear: that many literal bytes follow, as in 03 01 02 03.
            if (code & 0x80) {
                if (in.Pos() >= lineEnd)
                    break;
                uint8_t v = in.U8();
                int keep = std::clamp(w - x, 0, count);
                memset(row + x, v, size_t(keep));
            } else {
                int avail = int(std::min<int64_t>(count, lineEnd - in.Pos()));
                const uchar* src = in.Bytes(avail);
                int keep = std::clamp(w - x, 0, avail);
                memcpy(row + x, src, size_t(keep));
            }
            // x advances by the full count even when the row was clipped. At width 10, a run of 5
            // from x = 8 stores 2 pixels and moves x to 13; from then on the clamp keeps nothing.
            x += count;
        }
        // The stored length decides where the next row starts, so bytes left after a zero code are
        // stepped over.
        in.Seek(lineEnd);
    }
    QVector<QRgb> palette;
    const QString palName = FindPaletteFile(fileName);
    if (!palName.isEmpty()) {
        QFile f(palName);
        // A palette file of a few blocks; anything huge is not one.
        if (f.open(QIODevice::ReadOnly) && f.size() <= 64 * 1024)
            palette = DecodeHaloPalette(f.readAll());
    }
    if (palette.isEmpty())
        palette = GreyRamp();
    img.setColorTable(palette);

    CopyBitmap(readerkit::MakeBitmap(img, TPixelFormat::pf8bit));
    SetTransparentFlag(false);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"cut", &TCUTGraphic::StaticClass, 17},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"cut", &TCUTGraphic::StaticClass, "input.cut"},
};
} // namespace

extern const FormatDescriptor kCutFormat;
constinit const FormatDescriptor kCutFormat = {
    .name = "cut",
    .extension = "cut",
    .general = kGeneralRows,
    .harnesses = kHarnesses,
};
