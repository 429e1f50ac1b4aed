#include "imaging/formats/ged.h"
#include "imaging/formats/readerkit.h"
#include "imaging/formats/bmp.h"
#include "imaging/errors.h"
#include "imaging/formats/formatlist.h"

#include <QtEndian>

GRAPHIC_CLASS_IMPL(TGEDGraphic, TGraphicExGraphic::StaticClass())

// No public description of the Arts & Letters document layout could be found, and no
// sample either. What is known is that a document carries a device-independent bitmap
// as its preview, the picture other programs show for it. So the reader looks for the
// first Windows bitmap info header (40 bytes, one plane, 1/4/8/24/32 bits, uncompressed
// or RLE) whose colour table and pixels fit in the file, and decodes that preview; the
// vector content itself is not interpreted.

namespace {

bool IsGedcom(const QByteArray& data)
{
    QByteArray head = data.left(64);
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        // UTF-16: keep the ASCII bytes only.
        QByteArray narrow;
        for (int i = 2; i < head.size(); ++i)
            if (head[i] != 0)
                narrow.append(head[i]);
        head = narrow;
    }
    head = head.trimmed();
    return head.startsWith("0 HEAD");
}

struct Preview {
    qsizetype at = -1;
    qsizetype length = 0;
    qsizetype paletteBytes = 0;
};

Preview FindPreview(const QByteArray& data)
{
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    for (qsizetype at = 0; at + 40 <= n; ++at) {
        if (qFromLittleEndian<uint32_t>(b + at) != 40)
            continue;
        const int32_t w = qFromLittleEndian<int32_t>(b + at + 4);
        const int32_t h = qFromLittleEndian<int32_t>(b + at + 8);
        const uint16_t planes = qFromLittleEndian<uint16_t>(b + at + 12);
        const uint16_t bits = qFromLittleEndian<uint16_t>(b + at + 14);
        const uint32_t compression = qFromLittleEndian<uint32_t>(b + at + 16);
        const uint32_t imageSize = qFromLittleEndian<uint32_t>(b + at + 20);
        const uint32_t used = qFromLittleEndian<uint32_t>(b + at + 32);
        if (planes != 1 || w <= 0 || w > 32767 || h == 0 || h < -32767 || h > 32767)
            continue;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
            continue;
        const bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
        if (compression != 0 && !rle)
            continue;
        if (bits <= 8 && used > (1u << bits))
            continue;
        const int64_t colours = bits <= 8 ? (used ? used : (1u << bits)) : 0;
        const int64_t stride = (int64_t(w) * bits + 31) / 32 * 4;
        const int64_t pixels = rle ? imageSize : stride * std::abs(int64_t(h));
        if (rle && imageSize == 0)
            continue;
        const int64_t length = 40 + colours * 4 + pixels;
        if (length > n - at)
            continue;
        return {at, qsizetype(length), qsizetype(colours * 4)};
    }
    return {};
}

} // namespace

void TGEDGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    if (IsGedcom(data))
        throw EInvalidGraphic(QStringLiteral("This .ged file is a GEDCOM genealogy file, not a picture"));
    const Preview p = FindPreview(data);
    if (p.at < 0)
        throw EInvalidGraphic(QStringLiteral("Arts & Letters picture: no bitmap preview found"));
    // Give the preview the file header a BMP file would have.
    QByteArray bmp(14, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian<uint32_t>(uint32_t(14 + p.length), bmp.data() + 2);
    qToLittleEndian<uint32_t>(uint32_t(14 + 40 + p.paletteBytes), bmp.data() + 10);
    bmp.append(data.constData() + p.at, p.length);
    DecodedBmp d = DecodeBmp(bmp);
    CopyBitmap(readerkit::MakeBitmap(d.image, d.format));
    SetTransparentFlag(false);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"ged", &TGEDGraphic::StaticClass, 20},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"ged", &TGEDGraphic::StaticClass, "input.ged"},
};
} // namespace

extern const FormatDescriptor kGedFormat;
constinit const FormatDescriptor kGedFormat = {
    .name = "ged",
    .extension = "ged",
    .general = kGeneralRows,
    .harnesses = kHarnesses,
};
