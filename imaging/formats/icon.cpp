/*
 * Reads a Windows icon file, picks the one entry that best suits the standard size and turns it
 * into a 32 x 32 picture. ReadData checks the whole directory first, then sends the chosen entry
 * to the PNG or the DIB decoder and scales the result if its size differs. The raw file bytes are
 * kept beside the picture: drawing uses the picture, while saving writes the bytes. Damaged input
 * ends in EInvalidGraphic, and the pixel budget is checked before either decoder runs.
 */
#include "imaging/formats/icon.h"
#include "imaging/formats/readerkit.h"
#include "imaging/bitmap.h"
#include "imaging/formats/bmp.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/png.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <QPainter>
#include <QtEndian>
#include <cstring>

GRAPHIC_CLASS_IMPL(TIcon, nullptr)

namespace {

using readerkit::U16;
using readerkit::U32;

[[noreturn]] void Invalid() { throw EInvalidGraphic(QStringLiteral("Icon image is not valid")); }


const uchar kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One directory entry, with its sizes already widened from bytes. The data pointer leads into the
// file's bytes and owns nothing, so an Entry must not outlive the array it was read from.
struct Entry {
    int width, height, bits;
    const uchar* data;
    int64_t size;
    bool png;
};

QImage DecodePngEntry(const Entry& e)
{
    // The signature takes 8 bytes and the complete IHDR chunk 25, so with 33 present the size
    // fields at 16 and 20 can be read.
    if (e.size < 33)
        Invalid();
    const int64_t w = qFromBigEndian<uint32_t>(e.data + 16), h = qFromBigEndian<uint32_t>(e.data + 20);
    CheckPixelBudget(w, h, 32);
    // Our own PNG reader, which bounds what a damaged chunk can make it allocate.
    QImage img;
    // Running out of memory passes through unchanged, so it is not reported as a damaged icon; the
    // other reader errors become the icon's own message.
    try {
        // fromRawData makes no copy: the entry's bytes must stay alive while the reader works.
        img = DecodePngImage(QByteArray::fromRawData(reinterpret_cast<const char*>(e.data), qsizetype(e.size)));
    } catch (const EOutOfResources&) {
        throw;
    } catch (const Exception&) {
        Invalid();
    }
    return img.convertToFormat(QImage::Format_ARGB32);
}

// A DIB entry: the colour image (height halved) followed by the 1-bit AND mask, where
// set bits are see-through. Decoded through the BMP reader by putting a file header on.
QImage DecodeDibEntry(const Entry& e)
{
    if (e.size < 40)
        Invalid();
    const uint32_t headerSize = U32(e.data);
    if (headerSize < 40 || headerSize > e.size)
        Invalid();
    const int64_t w = qFromLittleEndian<int32_t>(e.data + 4);
    const int64_t fullHeight = qFromLittleEndian<int32_t>(e.data + 8);
    const int bits = U16(e.data + 14);
    const uint32_t compression = U32(e.data + 16);
    const uint32_t colorsUsed = U32(e.data + 32);
    // The stored height counts the colour rows and the mask rows together, so it must be even;
    // negative heights and compressed entries are refused.
    if (w <= 0 || fullHeight <= 0 || fullHeight % 2 || compression != 0)
        Invalid();
    const int64_t h = fullHeight / 2;
    CheckPixelBudget(w, h, 32);
    // A colour count of zero means the full palette for the depth: 4 bits give 16 colours, 64
    // bytes.
    const int64_t paletteBytes = bits <= 8 ? 4 * (colorsUsed ? std::min<int64_t>(colorsUsed, 256) : (int64_t(1) << bits)) : 0;
    const int64_t pixelPos = headerSize + paletteBytes;
    // Colour and mask rows are each padded to 4 bytes. A 32 x 32 entry at 4 bits with a 40-byte
    // header has its pixels at 104, 512 colour bytes, its mask at 616 and 128 mask bytes, 744 in
    // all.
    const int64_t xorBytes = ((w * bits + 31) / 32) * 4 * h;
    const int64_t andStride = ((w + 31) / 32) * 4;
    const int64_t andPos = pixelPos + xorBytes;
    const bool haveMask = andPos + andStride * h <= e.size;
    // Only a 32-bit entry may lack its mask, as it can carry alpha instead.
    if (andPos > e.size || (!haveMask && bits != 32))
        Invalid();

    // Builds the 14-byte file header: total size at 2, pixel position at 10. The copy stops before
    // the mask, and the height inside it is halved so that the BMP reader expects colour rows
    // only.
    QByteArray bmp(14, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian<uint32_t>(uint32_t(14 + andPos), bmp.data() + 2);
    qToLittleEndian<uint32_t>(uint32_t(14 + pixelPos), bmp.data() + 10);
    bmp.append(reinterpret_cast<const char*>(e.data), qsizetype(andPos));
    qToLittleEndian<int32_t>(int32_t(h), bmp.data() + 14 + 8);
    DecodedBmp d;
    try {
        d = DecodeBmp(bmp);
    } catch (const EInvalidGraphic&) {
        Invalid();
    }
    QImage img = d.image.convertToFormat(QImage::Format_ARGB32);
    bool useAlpha = false;
    if (bits == 32) {
        // 32-bit entries carry alpha; an all-zero channel means the mask decides.
        for (int y = 0; y < img.height() && !useAlpha; ++y) {
            // Tests the decoded store, not the converted copy: converting from a format without
            // alpha would fill the channel with 255 and hide an all-zero one.
            const QRgb* row = reinterpret_cast<const QRgb*>(d.image.constScanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(row[x])) {
                    useAlpha = true;
                    break;
                }
        }
        if (useAlpha)
            img = d.image; // the store keeps the file's fourth byte
    }
    if (!useAlpha) {
        for (int y = 0; y < img.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            // Mask rows are stored bottom up, so picture row 0 takes the last one. Without a mask
            // the pointer is null and each pixel becomes opaque.
            const uchar* mask = haveMask ? e.data + andPos + andStride * (h - 1 - y) : nullptr;
            for (int x = 0; x < img.width(); ++x) {
                // The highest bit is the leftmost pixel: x = 10 reads byte 1, bit 5.
                bool clear = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
                row[x] = clear ? 0u : (row[x] | 0xFF000000u);
            }
        }
    }
    return img;
}

} // namespace

bool TIcon::Empty() const { return image_.isNull(); }
int TIcon::Width() const { return Empty() ? 0 : image_.width(); }
int TIcon::Height() const { return Empty() ? 0 : image_.height(); }

void TIcon::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    const auto* base = reinterpret_cast<const uchar*>(data.constData());
    const int64_t size = data.size();
    if (size < 6 || U16(base) != 0 || U16(base + 2) != 1)
        Invalid(); // type 2 is a cursor, anything else no icon at all
    const int count = U16(base + 4);
    if (count == 0 || 6 + 16 * int64_t(count) > size)
        Invalid();

    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        const uchar* d = base + 6 + 16 * i;
        const int64_t bytes = U32(d + 8), offset = U32(d + 12);
        // Image data may not overlap the directory or run past the file. The 64-bit sum cannot
        // wrap, and one bad entry refuses the file even if another would have been chosen.
        if (offset < 6 + 16 * int64_t(count) || bytes == 0 || offset + bytes > size)
            Invalid();
        // A size byte of 0 stands for 256, which does not fit in a byte.
        Entry e{d[0] ? d[0] : 256, d[1] ? d[1] : 256, U16(d + 6), base + offset, bytes, false};
        e.png = bytes >= 8 && memcmp(e.data, kPngSignature, 8) == 0;
        // The entry's own header knows its depth better than the directory.
        if (e.png)
            e.bits = 32;
        else if (bytes >= 16)
            e.bits = U16(e.data + 14);
        entries.push_back(e);
    }

    // The image for the standard size: the nearest size (larger wins a tie, as shrinking
    // looks better), then the deepest colour, then the earlier entry.
    const Entry* best = nullptr;
    // Sums the differences in width and height: 16 x 16 and 48 x 48 both score 32, and the tie
    // then goes to 48 x 48.
    auto distance = [](const Entry& e) { return std::abs(e.width - StandardSize) + std::abs(e.height - StandardSize); };
    for (const Entry& e : entries) {
        if (!best) {
            best = &e;
            continue;
        }
        int de = distance(e), db = distance(*best);
        if (de < db || (de == db && e.width * e.height > best->width * best->height) ||
            (de == db && e.width * e.height == best->width * best->height && e.bits > best->bits))
            best = &e;
    }

    QImage img = best->png ? DecodePngEntry(*best) : DecodeDibEntry(*best);
    const QSize own = img.size();
    if (own != QSize(StandardSize, StandardSize)) {
        // Enlarged pixel by pixel, so mask edges stay sharp; shrunk smoothly.
        const bool enlarge = own.width() <= StandardSize && own.height() <= StandardSize;
        // A 16 x 16 entry is enlarged and a 48 x 48 one shrunk; one that exceeds the standard size
        // in just one direction also takes the smooth path. Proportions are not kept.
        img = img.scaled(StandardSize, StandardSize, Qt::IgnoreAspectRatio,
                         enlarge ? Qt::FastTransformation : Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
    }

    // Members change only after decoding and scaling, so an entry that fails to decode leaves the
    // previous icon's data in place.
    data_ = data;
    image_ = img;
    entrySize_ = own;
    entryBits_ = best->bits;
    entryCount_ = count;
    SetTransparentFlag(true);
}

void TIcon::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty icon"));
    if (stream.write(data_) != data_.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

void TIcon::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty())
        return;
    painter.drawImage(target, image_, QRectF(image_.rect()));
}

namespace {
// An empty 24-bit bitmap that grows white.
void GrowWhite(TBitmap& b)
{
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.Canvas().Brush.Color = clWhite;
}
} // namespace

// The icon is first drawn at its own size onto white, which fills its see-through parts, and that
// flat picture is then stretched. GrowWhite has to come before SetSize, since the brush colour
// fills the area gained.
bool TIcon::MakeEditingBitmap(TBitmap& fresh) const
{
    constexpr int size = 64;
    TBitmap scratch;
    GrowWhite(scratch);
    GrowWhite(fresh);
    scratch.SetSize(Width(), Height());
    scratch.Canvas().Draw(0, 0, *this);
    fresh.SetSize(size, size);
    fresh.SetTransparentColor(clWhite);
    fresh.SetTransparent(true);
    fresh.Canvas().StretchDraw(Rect(0, 0, size, size), scratch);
    return true;
}

// Takes over the bytes and the picture together, so a copy saves the same file it shows. Qt shares
// both buffers until one side writes. Other classes are declined with false.
bool TIcon::AssignFrom(const TGraphic& source)
{
    if (!source.InheritsFrom(TIcon::StaticClass()))
        return false;
    const auto& other = static_cast<const TIcon&>(source);
    data_ = other.data_;
    image_ = other.image_;
    entrySize_ = other.entrySize_;
    entryBits_ = other.entryBits_;
    entryCount_ = other.entryCount_;
    SetTransparentFlag(other.Transparent());
    return true;
}

// Declines every destination and leaves it untouched.
bool TIcon::AssignTo(TGraphic& dest) const
{
    Q_UNUSED(dest);
    return false;
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"ico", &TIcon::StaticClass, 2},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/vnd.microsoft.icon", ".ico"},
    {"image/x-icon", ".ico", FormatDescriptor::kClipboard},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"icon", &TIcon::StaticClass, "input.ico"},
};
} // namespace

// A const object at namespace scope is otherwise local to its source file; this declaration gives
// it external linkage.
extern const FormatDescriptor kIconFormat;
// constinit makes the compiler insist on constant initialisation, so the descriptor is ready
// before any dynamic initialiser runs.
constinit const FormatDescriptor kIconFormat = {
    .name = "icon",
    .extension = "ico",
    .fixed = {"ico", &TIcon::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
