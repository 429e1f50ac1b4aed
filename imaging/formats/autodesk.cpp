#include "imaging/formats/autodesk.h"
#include "imaging/formats/readerkit.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"

#include <QImage>

GRAPHIC_CLASS_IMPL(TAutodeskGraphic, TGraphicExGraphic::StaticClass())

using readerkit::ByteCursor;

namespace {

constexpr const char* kFormat = "Autodesk cel";
const QString kTruncated = QStringLiteral("Autodesk cel: the file is truncated");

QRgb Scale6(int r, int g, int b)
{
    // Animator keeps VGA DAC values (0..63).
    return qRgb(std::min(r * 4, 255), std::min(g * 4, 255), std::min(b * 4, 255));
}

QImage NewCanvas(int w, int h)
{
    CheckPixelBudget(w, h, 8);
    QImage img(w, h, QImage::Format_Indexed8);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
    img.fill(0);
    return img;
}

// Animator (DOS) cel and picture: 32-byte header, 6-bit palette, raw pixels.
QImage ReadAnimatorCel(const QByteArray& data)
{
    ByteCursor in(data, kFormat, kTruncated);
    in.U16(); // magic
    int w = in.U16(), h = in.U16();
    in.U16(); // x
    in.U16(); // y
    int depth = in.U8(), compression = in.U8();
    uint32_t imageSize = in.U32();
    if (depth != 8)
        in.Fail(QStringLiteral("%1 bits per pixel is not supported").arg(depth));
    if (compression != 0)
        in.Fail(QStringLiteral("compression %1 is not supported").arg(compression));
    if (w == 0 || h == 0)
        in.Fail(QStringLiteral("the picture size %1 x %2 is empty").arg(w).arg(h));
    const int64_t pixels = int64_t(w) * h;
    if (imageSize != 0 && int64_t(imageSize) < pixels)
        in.Fail(QStringLiteral("the image size does not match %1 x %2").arg(w).arg(h));
    in.Seek(32);
    in.Need(768 + pixels);
    QVector<QRgb> palette(256);
    for (int i = 0; i < 256; ++i) {
        int r = in.U8(), g = in.U8(), b = in.U8();
        palette[i] = Scale6(r, g, b);
    }
    QImage img = NewCanvas(w, h);
    img.setColorTable(palette);
    for (int y = 0; y < h; ++y)
        memcpy(img.scanLine(y), in.Bytes(w), size_t(w));
    return img;
}

void ReadPalette(ByteCursor& in, QVector<QRgb>& palette, bool sixBit)
{
    int packets = in.U16();
    int index = 0;
    for (int p = 0; p < packets; ++p) {
        index += in.U8();
        int count = in.U8();
        if (count == 0)
            count = 256;
        const uchar* rgb = in.Bytes(int64_t(count) * 3);
        for (int i = 0; i < count; ++i, ++index) {
            if (index >= 256)
                continue;
            int r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
            palette[index] = sixBit ? Scale6(r, g, b) : qRgb(r, g, b);
        }
    }
}

void ReadByteRun(ByteCursor& in, QImage& img)
{
    const int w = img.width();
    for (int y = 0; y < img.height(); ++y) {
        uchar* row = img.scanLine(y);
        in.U8(); // packet count: unused, the width decides
        int x = 0;
        while (x < w) {
            int8_t count = int8_t(in.U8());
            if (count < 0) {
                int n = -count;
                const uchar* src = in.Bytes(n);
                int keep = std::min(n, w - x);
                memcpy(row + x, src, size_t(keep));
                x += n;
            } else {
                uchar v = in.U8();
                int keep = std::min<int>(count, w - x);
                memset(row + x, v, size_t(keep));
                x += count;
            }
        }
    }
}

// Animator Pro cel: an FLC file whose first frame is the picture.
QImage ReadAnimatorProCel(const QByteArray& data)
{
    ByteCursor in(data, kFormat, kTruncated);
    in.Need(128);
    in.Seek(4);
    uint16_t magic = in.U16();
    in.U16(); // frames
    int w = in.U16(), h = in.U16(), depth = in.U16();
    if (depth != 8 && depth != 0)
        in.Fail(QStringLiteral("%1 bits per pixel is not supported").arg(depth));
    if (w == 0 || h == 0)
        in.Fail(QStringLiteral("the picture size %1 x %2 is empty").arg(w).arg(h));
    int64_t pos = 128;
    if (magic == 0xAF12) {
        in.Seek(80);
        uint32_t frame1 = in.U32();
        if (frame1 >= 128 && frame1 < uint32_t(data.size()))
            pos = frame1;
    }
    // Skip prefix and other chunks up to the first frame.
    for (;;) {
        in.Seek(pos);
        uint32_t size = in.U32();
        uint16_t type = in.U16();
        if (size < 6)
            in.Fail(QStringLiteral("a chunk has the impossible size %1").arg(size));
        if (type == 0xF1FA)
            break;
        pos += size;
        if (pos >= data.size())
            in.Fail(QStringLiteral("the file holds no frame"));
    }
    in.Seek(pos);
    uint32_t frameSize = in.U32();
    in.U16();
    int chunks = in.U16();
    in.Skip(8);
    const int64_t frameEnd = std::min<int64_t>(pos + frameSize, data.size());
    if (frameSize < 16)
        in.Fail(QStringLiteral("the first frame is damaged"));

    QImage img = NewCanvas(w, h);
    QVector<QRgb> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = qRgb(i, i, i);
    int64_t sub = pos + 16;
    for (int c = 0; c < chunks && sub + 6 <= frameEnd; ++c) {
        in.Seek(sub);
        uint32_t size = in.U32();
        uint16_t type = in.U16();
        if (size < 6 || sub + size > frameEnd)
            in.Fail(QStringLiteral("a frame chunk runs past its frame"));
        QByteArray body = QByteArray::fromRawData(data.constData() + sub + 6, qsizetype(size - 6));
        ByteCursor chunk(body, kFormat, kTruncated);
        switch (type) {
        case 4: // COLOR_256
            ReadPalette(chunk, palette, false);
            break;
        case 11: // COLOR_64
            ReadPalette(chunk, palette, true);
            break;
        case 13: // BLACK
            img.fill(0);
            break;
        case 15: // BYTE_RUN
            ReadByteRun(chunk, img);
            break;
        case 16: // FLI_COPY
            for (int y = 0; y < h; ++y)
                memcpy(img.scanLine(y), chunk.Bytes(w), size_t(w));
            break;
        case 18: // postage stamp: a thumbnail, not the picture
            break;
        default:
            in.Fail(QStringLiteral("frame chunk type %1 is not supported").arg(type));
        }
        sub += size;
    }
    img.setColorTable(palette);
    return img;
}

} // namespace

void TAutodeskGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    if (data.size() < 6)
        throw EInvalidGraphic(kTruncated);
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    QImage img;
    if (b[0] == 0x53 && b[1] == 0x80 && b[2] == 0xF6 && b[3] == 0x34)
        throw EInvalidGraphic(QStringLiteral("This is a SOFTIMAGE PIC file, not an Autodesk Animator picture"));
    if (b[0] == 0x19 && b[1] == 0x91)
        img = ReadAnimatorCel(data);
    else if ((b[4] == 0x12 || b[4] == 0x11) && b[5] == 0xAF)
        img = ReadAnimatorProCel(data);
    else
        throw EInvalidGraphic(QStringLiteral("Not an Autodesk Animator cel or picture"));
    CopyBitmap(readerkit::MakeBitmap(img, TPixelFormat::pf8bit));
    SetTransparentFlag(false);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"cel pic", &TAutodeskGraphic::StaticClass, 14},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"autodesk", &TAutodeskGraphic::StaticClass, "input.cel"},
};
} // namespace

extern const FormatDescriptor kAutodeskFormat;
constinit const FormatDescriptor kAutodeskFormat = {
    .name = "autodesk",
    .extension = "cel",
    .general = kGeneralRows,
    .harnesses = kHarnesses,
};
