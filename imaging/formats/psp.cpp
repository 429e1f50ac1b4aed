/*
 * Decodes a Paint Shop Pro file, a tree of length-prefixed blocks, into a single bitmap. ReadData
 * lists the top-level blocks, keeps the attributes and the palette, and takes the picture from the
 * composite image bank; when that yields nothing it falls back to the first raster layer with
 * pixels. Both routes collect Channel records and meet in Assemble, which unpacks the planes and
 * merges them with the transparency mask. The functions share one ByteCursor and leave it wherever
 * they stopped, so each reader seeks to its own block first. The major version is passed along
 * because version 3 lays out its headers differently.
 */
#include "imaging/formats/psp.h"
#include "imaging/formats/readerkit.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"

#include <QImage>
#include <QPainter>
#include <optional>
#include <zlib.h>

GRAPHIC_CLASS_IMPL(TPSPGraphic, TGraphicExGraphic::StaticClass())

using readerkit::ByteCursor;

namespace {

constexpr const char* kFormat = "Paint Shop Pro";
// Passed to the cursor and also thrown by the length checks made by hand below, so both report a
// short file in the same words.
const QString kTruncated = QStringLiteral("Paint Shop Pro: the file is truncated");

// Numbers as stored in the file. Blocks with other numbers are stepped over by the loops that go
// through ReadBlocks.
enum BlockId : uint16_t {
    kImageAttributes = 0,
    kColourPalette = 2,
    kLayerStart = 3,
    kLayer = 4,
    kChannel = 5,
    kCompositeImage = 9,
    kCompositeBank = 16,
    kCompositeAttributes = 17,
    kJpegImage = 18,
};
enum Compression { kNone = 0, kRle = 1, kLz77 = 2, kJpeg = 3 };

struct Block {
    uint16_t id = 0;
    qsizetype start = 0;      // first byte after the block header
    qsizetype end = 0;        // one past the block's last byte
    qsizetype firstChunk = 0; // version 3: length of the leading data chunk
};

// The blocks between begin and end, each checked to lie inside that range.
QVector<Block> ReadBlocks(ByteCursor& in, qsizetype begin, qsizetype end, int major)
{
    QVector<Block> blocks;
    qsizetype pos = begin;
    // A header takes 10 bytes, or 14 in version 3 with its extra chunk length; fewer than 10 bytes
    // left at the end are ignored. Even a block of length 0 moves pos past its header, so the loop
    // ends. In version 4, a header at 36 with length 20 gives start 46 and end 66, where the next
    // header is expected.
    while (pos + 10 <= end) {
        in.Seek(pos);
        if (memcmp(in.Bytes(4), "~BK\0", 4) != 0)
            in.Fail(QStringLiteral("a block header is missing"));
        Block b;
        b.id = in.U16();
        if (major < 4)
            b.firstChunk = in.U32();
        uint32_t total = in.U32();
        b.start = in.Pos();
        // Compared as 64-bit values, so a length above 2^31 is refused here and the addition below
        // stays within the range.
        if (int64_t(total) > end - b.start)
            throw EInvalidGraphic(kTruncated);
        b.end = b.start + qsizetype(total);
        blocks.append(b);
        pos = b.end;
    }
    return blocks;
}

// Where a block's contents begin after its leading information chunk: version 3 gives
// the chunk's length in the block header, later versions in the chunk's first word.
qsizetype AfterInfoChunk(ByteCursor& in, const Block& b, int major)
{
    // From version 4 on the length counts its own four bytes, which is why the readers below find
    // their first field at start + 4 but the next part at start + length. The cursor moves in one
    // case and not in the other, so callers seek again afterwards.
    int64_t length = b.firstChunk;
    if (major >= 4) {
        in.Seek(b.start);
        length = in.U32();
    }
    if (length < 0 || length > b.end - b.start)
        in.Fail(QStringLiteral("an information chunk runs past its block"));
    return b.start + qsizetype(length);
}

// The parts of the image attributes block that later steps need. Layers take their compression and
// bit depth from here, while a composite image brings its own.
struct ImageAttributes {
    int width = 0, height = 0;
    int compression = 0;
    int bitDepth = 0;
    bool greyscale = false;
};

struct Channel {
    int bitmapType = 0;  // 0 image, 1 transparency mask, others masks and thumbnails
    int channelType = 0; // 0 indices or grey, 1 red, 2 green, 3 blue
    QByteArray packed;   // still compressed, a view into the file
};

// Returns at most maxBytes of unpacked data and may return fewer without complaint; UnpackRows
// decides whether the amount is enough.
QByteArray Unpack(const ByteCursor& in, const Channel& c, int compression, qsizetype maxBytes)
{
    const QByteArray& src = c.packed;
    switch (compression) {
    case kNone:
        return src.left(maxBytes);
    case kRle: {
        QByteArray out;
        // Grow with the data rather than trust the header's size.
        out.reserve(std::min<qsizetype>(maxBytes, src.size() * 4));
        qsizetype i = 0;
        while (i < src.size() && out.size() < maxBytes) {
            // Above 128 the next byte is repeated n - 128 times, otherwise n bytes are copied. So
            // 131, 7 gives 7 7 7, and 2, 5, 9 gives 5 9. This differs from the PackBits scheme.
            int n = uchar(src[i++]);
            if (n > 128) {
                if (i >= src.size())
                    break;
                out.append(qsizetype(std::min<qsizetype>(n - 128, maxBytes - out.size())), src[i++]);
            } else {
                // Limited by the run, the input left and the room left. Adding the full n
                // afterwards can carry i past the end, which ends the loop.
                qsizetype take = std::min<qsizetype>({qsizetype(n), src.size() - i, maxBytes - out.size()});
                out.append(src.constData() + i, take);
                i += n;
            }
        }
        return out;
    }
    case kLz77: {
        // Inflate in steps, so a header promising a huge picture over a few bytes of
        // data fails before the memory is taken.
        QByteArray out;
        // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own
        // functions.
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            throw EOutOfResources(QStringLiteral("Paint Shop Pro: cannot start decompression"));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src.constData()));
        z.avail_in = uInt(src.size());
        int rc = Z_OK;
        while (rc == Z_OK && out.size() < maxBytes) {
            // The first step is 64 KB; later ones equal the size so far, doubling the buffer to
            // 128 KB, 256 KB and on, up to maxBytes.
            const qsizetype step = std::min<qsizetype>(maxBytes - out.size(), std::max<qsizetype>(out.size(), 1 << 16));
            const qsizetype before = out.size();
            out.resize(before + step);
            // Set again in each turn, since resize may have moved the buffer.
            z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            z.avail_out = uInt(step);
            rc = inflate(&z, Z_NO_FLUSH);
            // Cuts off what inflate did not fill, so out.size() is again the true amount.
            out.resize(before + step - qsizetype(z.avail_out));
        }
        // Comes before the check, because Fail leaves the function and the zlib state would stay
        // allocated.
        inflateEnd(&z);
        // Z_BUF_ERROR means that no progress was possible, as when the input stops early. It is
        // let through, and the row count decides whether enough pixels arrived.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            in.Fail(QStringLiteral("a channel's compressed data are damaged"));
        return out;
    }
    case kJpeg:
        in.Fail(QStringLiteral("JPEG-compressed images are not supported"));
    default:
        in.Fail(QStringLiteral("compression type %1 is not supported").arg(compression));
    }
}

// Rows of one channel: unpadded rows, or rows padded to four bytes as in a DIB.
QByteArray UnpackRows(const ByteCursor& in, const Channel& c, int compression, int w, int h, int bits, qsizetype& stride)
{
    // For w = 10 at 4 bits a row is 5 bytes tight and 8 padded. With h = 3, 15 to 23 bytes are
    // read as tight rows and 24 as padded ones; fewer than 15 are refused. When both widths agree,
    // the first test settles it.
    const qsizetype tight = (qsizetype(w) * bits + 7) / 8;
    const qsizetype padded = (tight + 3) / 4 * 4;
    QByteArray rows = Unpack(in, c, compression, padded * h);
    if (rows.size() == tight * h || (rows.size() < padded * h && rows.size() >= tight * h))
        stride = tight;
    else if (rows.size() >= padded * h)
        stride = padded;
    else
        in.Fail(QStringLiteral("a channel holds too few pixels"));
    return rows;
}

// Even steps from black to white: 16 colours are 17 apart, 2 colours are 0 and 255. The max avoids
// a division by zero for a single colour.
QVector<QRgb> GreyRamp(int colours)
{
    QVector<QRgb> p(colours);
    for (int i = 0; i < colours; ++i)
        p[i] = qRgb(i * 255 / std::max(1, colours - 1), i * 255 / std::max(1, colours - 1), i * 255 / std::max(1, colours - 1));
    return p;
}

QVector<QRgb> ReadPalette(ByteCursor& in, const Block& b, int major)
{
    // Worked out first because it may move the cursor, which the next line then places on the
    // fields. An empty palette is a valid result and makes Assemble use a grey ramp.
    qsizetype entriesAt = AfterInfoChunk(in, b, major);
    in.Seek(major >= 4 ? b.start + 4 : b.start);
    uint32_t count = in.U32();
    if (count > 256)
        in.Fail(QStringLiteral("a palette of %1 colours").arg(count));
    // Checked before the table is filled; each entry takes four bytes.
    if (int64_t(entriesAt) + int64_t(count) * 4 > b.end)
        throw EInvalidGraphic(kTruncated);
    in.Seek(entriesAt);
    QVector<QRgb> palette;
    palette.resize(qsizetype(count));
    for (auto& entry : palette) {
        // Entries are stored blue, green, red and one byte that is read and dropped. Separate
        // declarators are evaluated from left to right, so the order of the reads is fixed.
        int blue = in.U8(), green = in.U8(), red = in.U8();
        in.U8();
        entry = qRgb(red, green, blue);
    }
    return palette;
}

Channel ReadChannel(ByteCursor& in, const Block& b, int major)
{
    qsizetype dataAt = AfterInfoChunk(in, b, major);
    in.Seek(major >= 4 ? b.start + 4 : b.start);
    uint32_t compressed = in.U32();
    in.U32(); // uncompressed length: not reliable in files in the wild
    Channel c;
    c.bitmapType = in.U16();
    c.channelType = in.U16();
    if (int64_t(compressed) > b.end - dataAt)
        throw EInvalidGraphic(kTruncated);
    // fromRawData copies nothing, so the file's data must stay alive and unchanged while the
    // channel is in use; the picture is finished before ReadData returns.
    c.packed = QByteArray::fromRawData(in.Data().constData() + dataAt, qsizetype(compressed));
    return c;
}

struct Picture {
    QImage image;
    TPixelFormat format = TPixelFormat::pf24bit;
    bool hasAlpha = false;
};

// Builds a bitmap of w x h from the image channels (and transparency mask) given.
Picture Assemble(const ByteCursor& in, const QVector<Channel>& channels, int w, int h, int bitDepth, int compression,
                 const QVector<QRgb>& palette, bool greyscale)
{
    // Needed although ReadAttributes tests its own size: a composite image brings width and height
    // from another block, and a layer from its saved rectangle.
    if (w <= 0 || h <= 0)
        in.Fail(QStringLiteral("the picture size %1 x %2 is empty").arg(w).arg(h));
    // Indexed by channel type: 0 for indices or grey, 1 to 3 for red, green and blue. The first
    // channel of each type wins, and the pointers stay valid because the list is not changed here.
    const Channel* rgb[4] = {nullptr, nullptr, nullptr, nullptr};
    const Channel* mask = nullptr;
    for (const Channel& c : channels) {
        if (c.bitmapType == 0 && c.channelType >= 0 && c.channelType <= 3 && !rgb[c.channelType])
            rgb[c.channelType] = &c;
        else if (c.bitmapType == 1 && !mask)
            mask = &c;
    }
    Picture p;
    if (bitDepth == 24) {
        if (!rgb[1] || !rgb[2] || !rgb[3])
            in.Fail(QStringLiteral("a colour channel is missing"));
        // Asked before the planes are unpacked, so a refused size does not cost their memory.
        CheckPixelBudget(w, h, 32);
        // Each plane gets its own stride, since UnpackRows judges tight or padded rows by the
        // length of that plane.
        qsizetype stride[3];
        QByteArray planes[3];
        for (int i = 0; i < 3; ++i)
            planes[i] = UnpackRows(in, *rgb[i + 1], compression, w, h, 8, stride[i]);
        p.image = QImage(w, h, QImage::Format_BGR888);
        if (p.image.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
        for (int y = 0; y < h; ++y) {
            const uchar* r = reinterpret_cast<const uchar*>(planes[0].constData()) + y * stride[0];
            const uchar* g = reinterpret_cast<const uchar*>(planes[1].constData()) + y * stride[1];
            const uchar* b = reinterpret_cast<const uchar*>(planes[2].constData()) + y * stride[2];
            uchar* out = p.image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                // BGR888 keeps blue first, so the planes, held as red, green, blue, are stored in
                // reverse.
                out[x * 3] = b[x];
                out[x * 3 + 1] = g[x];
                out[x * 3 + 2] = r[x];
            }
        }
        p.format = TPixelFormat::pf24bit;
    } else if (bitDepth == 8 || bitDepth == 4 || bitDepth == 1) {
        if (!rgb[0])
            in.Fail(QStringLiteral("the image channel is missing"));
        CheckPixelBudget(w, h, 32);
        qsizetype stride = 0;
        QByteArray plane = UnpackRows(in, *rgb[0], compression, w, h, bitDepth, stride);
        p.image = QImage(w, h, QImage::Format_Indexed8);
        if (p.image.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
        // 1, 4 and 8 bits are all widened to one byte per pixel, with 2, 16 or 256 colours.
        const int colours = 1 << bitDepth;
        // Greyscale images may come without a palette of their own.
        QVector<QRgb> table = palette.isEmpty() ? GreyRamp(colours) : palette;
        // Filled up with black so that every index the depth can hold has an entry; a longer
        // palette keeps its extra ones.
        while (table.size() < colours)
            table.append(qRgb(0, 0, 0));
        p.image.setColorTable(table);
        for (int y = 0; y < h; ++y) {
            // This name hides the cursor parameter inside the loop.
            const uchar* in = reinterpret_cast<const uchar*>(plane.constData()) + y * stride;
            uchar* out = p.image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel sits in the high bits: at 4 bits the byte 0xA3 gives 10, then
                // 3, and at 1 bit x = 0 is bit 7.
                if (bitDepth == 8)
                    out[x] = in[x];
                else if (bitDepth == 4)
                    out[x] = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
            }
        }
        p.format = TPixelFormat::pf8bit;
    } else {
        in.Fail(QStringLiteral("%1 bits per pixel is not supported").arg(bitDepth));
    }
    // The mask is read at 8 bits per pixel whatever the depth of the image, and must cover the
    // same w x h.
    if (mask) {
        qsizetype stride = 0;
        QByteArray alpha = UnpackRows(in, *mask, compression, w, h, 8, stride);
        // A conversion to ARGB32 lets one loop serve both the palette and the colour case; it then
        // replaces the alpha byte and keeps the colour.
        QImage argb = p.image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y) {
            const uchar* a = reinterpret_cast<const uchar*>(alpha.constData()) + y * stride;
            QRgb* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = (row[x] & 0x00FFFFFFu) | (QRgb(a[x]) << 24);
        }
        p.image = argb;
        p.format = TPixelFormat::pf32bit;
        p.hasAlpha = true;
    }
    return p;
}

ImageAttributes ReadAttributes(ByteCursor& in, const Block& b, int major)
{
    // The fields are read strictly in file order, so the skipped ones still have to be read.
    // Compression comes before bit depth here.
    in.Seek(major >= 4 ? b.start + 4 : b.start);
    ImageAttributes a;
    a.width = in.S32();
    a.height = in.S32();
    in.Skip(8 + 1); // resolution, metric
    a.compression = in.U16();
    a.bitDepth = in.U16();
    in.U16();       // planes
    in.U32();       // colours
    a.greyscale = in.U8() != 0;
    if (a.width <= 0 || a.height <= 0)
        in.Fail(QStringLiteral("the picture size %1 x %2 is empty").arg(a.width).arg(a.height));
    return a;
}

// The composite image of a composite image bank, when the bank holds one.
std::optional<Picture> ReadCompositeBank(ByteCursor& in, const Block& bank, int major, bool greyscale)
{
    qsizetype first = AfterInfoChunk(in, bank, major);
    // Describes the next image in the bank: an attributes block overwrites it, and the image
    // blocks after it are judged by it. With type at -1, an image that comes before its attributes
    // is passed over.
    struct {
        int width = 0, height = 0, bitDepth = 0, compression = 0, type = -1;
    } attr;
    for (const Block& b : ReadBlocks(in, first, bank.end, major)) {
        if (b.id == kCompositeAttributes) {
            in.Seek(major >= 4 ? b.start + 4 : b.start);
            attr.width = in.S32();
            attr.height = in.S32();
            // Bit depth comes before compression here, the reverse of the order in ReadAttributes.
            attr.bitDepth = in.U16();
            attr.compression = in.U16();
            in.U16(); // planes
            in.U32(); // colours
            attr.type = in.U16();
        } else if (b.id == kJpegImage && attr.type == 0) {
            in.Fail(QStringLiteral("JPEG-compressed composite images are not supported"));
        } else if (b.id == kCompositeImage && attr.type == 0) {
            // The image block is itself a container: its palette and channels are blocks that
            // follow its information chunk.
            qsizetype inner = AfterInfoChunk(in, b, major);
            QVector<QRgb> palette;
            QVector<Channel> channels;
            for (const Block& c : ReadBlocks(in, inner, b.end, major)) {
                if (c.id == kColourPalette)
                    palette = ReadPalette(in, c, major);
                else if (c.id == kChannel)
                    channels.append(ReadChannel(in, c, major));
            }
            return Assemble(in, channels, attr.width, attr.height, attr.bitDepth, attr.compression, palette, greyscale);
        }
    }
    return std::nullopt;
}

// Right and bottom are exclusive, so left 10 and right 15 make a width of 5. Either size can be
// zero or negative in a file, and the caller has to test for it.
struct LayerRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

LayerRect ReadRect(ByteCursor& in)
{
    LayerRect r;
    r.left = in.S32();
    r.top = in.S32();
    r.right = in.S32();
    r.bottom = in.S32();
    return r;
}

// The first raster layer of the layer bank, placed on a canvas of the image's size.
std::optional<Picture> ReadFirstRasterLayer(ByteCursor& in, const Block& bank, int major,
                                            const ImageAttributes& attr, const QVector<QRgb>& palette)
{
    for (const Block& layer : ReadBlocks(in, bank.start, bank.end, major)) {
        if (layer.id != kLayer)
            continue;
        int type = 0;
        LayerRect image, saved;
        qsizetype channelsAt = 0;
        if (major < 4) {
            // Version 3 has the type byte at a fixed 256 bytes into the block, with the two
            // rectangles right behind it.
            in.Seek(layer.start + 256);
            type = in.U8();
            image = ReadRect(in);
            saved = ReadRect(in);
            channelsAt = AfterInfoChunk(in, layer, major);
        } else {
            // Later versions put a name of variable length before the type, and a second
            // information chunk between the layer's chunk and its channels. This offset is taken
            // before the name is read, because finding it moves the cursor.
            qsizetype bitmapInfoAt = AfterInfoChunk(in, layer, major);
            in.Seek(layer.start + 4);
            int nameLength = in.U16();
            in.Skip(nameLength);
            type = in.U8();
            image = ReadRect(in);
            saved = ReadRect(in);
            in.Seek(bitmapInfoAt);
            uint32_t bitmapInfo = in.U32();
            if (int64_t(bitmapInfo) > layer.end - bitmapInfoAt)
                in.Fail(QStringLiteral("a layer's information runs past its block"));
            channelsAt = bitmapInfoAt + qsizetype(bitmapInfo);
        }
        // Version 3 knows normal (0) and floating (1) layers; later versions number
        // raster layers 1 and floating raster selections 2, the rest are vectors and
        // adjustments without pixels of their own.
        const bool raster = major < 4 ? (type == 0 || type == 1) : (type == 1 || type == 2);
        if (!raster)
            continue;
        QVector<Channel> channels;
        for (const Block& c : ReadBlocks(in, channelsAt, layer.end, major))
            if (c.id == kChannel)
                channels.append(ReadChannel(in, c, major));
        // The channels cover the saved rectangle, not the whole layer, so its size is the one to
        // unpack with.
        const int w = saved.Width(), h = saved.Height();
        if (w <= 0 || h <= 0 || channels.isEmpty())
            continue; // an empty layer: nothing painted
        Picture p = Assemble(in, channels, w, h, attr.bitDepth, attr.compression, palette, attr.greyscale);
        // The saved rectangle lies within the layer's rectangle.
        const int x = image.left + saved.left, y = image.top + saved.top;
        // A layer that fills the image exactly is returned in its own format, such as 8-bit with a
        // palette. Any other is placed on a transparent canvas and becomes 32-bit.
        if (x == 0 && y == 0 && w == attr.width && h == attr.height)
            return p;
        CheckPixelBudget(attr.width, attr.height, 32);
        QImage canvas(attr.width, attr.height, QImage::Format_ARGB32);
        if (canvas.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(attr.width).arg(attr.height));
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            // Source mode copies colour and alpha as they are instead of blending them. Parts of
            // the layer that lie outside the canvas are clipped by the painter.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(x, y, p.image.convertToFormat(QImage::Format_ARGB32));
        }
        Picture placed;
        placed.image = canvas;
        placed.format = TPixelFormat::pf32bit;
        // Set even when the layer has no mask, because the canvas around it stays transparent.
        placed.hasAlpha = true;
        return placed;
    }
    return std::nullopt;
}

} // namespace

void TPSPGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    static const char kSignature[] = "Paint Shop Pro Image File\n\x1a";
    // The comparison leaves out the literal's closing zero. 36 bytes cover the signature field,
    // the version at 32 and the two bytes after it; the blocks start right behind.
    if (data.size() < 36 || memcmp(data.constData(), kSignature, sizeof kSignature - 1) != 0)
        throw EInvalidGraphic(QStringLiteral("Not a Paint Shop Pro image"));
    ByteCursor in(data, kFormat, kTruncated);
    in.Seek(32);
    const int major = in.U16();
    if (major < 3)
        throw EInvalidGraphic(QStringLiteral("Paint Shop Pro files before version 3 are not supported"));

    std::optional<ImageAttributes> attr;
    QVector<QRgb> palette;
    std::optional<Picture> picture;
    std::optional<Block> layers;
    // The first usable block of each kind is kept and repeats are ignored. The layer bank is only
    // remembered here, since the attributes and palette it needs may come later in the file.
    for (const Block& b : ReadBlocks(in, 36, data.size(), major)) {
        if (b.id == kImageAttributes && !attr)
            attr = ReadAttributes(in, b, major);
        else if (b.id == kColourPalette && palette.isEmpty())
            palette = ReadPalette(in, b, major);
        else if (b.id == kLayerStart && !layers)
            layers = b;
        else if (b.id == kCompositeBank && !picture)
            picture = ReadCompositeBank(in, b, major, attr && attr->greyscale);
    }
    if (!attr)
        in.Fail(QStringLiteral("the image attributes are missing"));
    // A composite shows the finished picture, so the layers are tried only without one. That route
    // dereferences attr, which the test above has made sure of.
    if (!picture && layers)
        picture = ReadFirstRasterLayer(in, *layers, major, *attr, palette);
    if (!picture)
        in.Fail(QStringLiteral("the file holds no raster image"));

    CopyBitmap(readerkit::MakeBitmap(picture->image, picture->format, picture->hasAlpha));
    SetTransparentFlag(false);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"psp pfr tub", &TPSPGraphic::StaticClass, 18},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"psp", &TPSPGraphic::StaticClass, "input.psp"},
};
} // namespace

extern const FormatDescriptor kPspFormat;
// Names no MIME types and no writer, unlike the PNG descriptor.
constinit const FormatDescriptor kPspFormat = {
    .name = "psp",
    .extension = "psp",
    .general = kGeneralRows,
    .harnesses = kHarnesses,
};
