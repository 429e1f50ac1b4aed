/*
 * Reads GIF data through giflib into a list of indexed frames, composes them onto a 32-bit screen,
 * converts to and from TBitmap, and writes them out again. ReadData and AssignBitmap build a
 * separate TGIFImage first and take over its content only once it is complete, so a failure on the
 * way leaves the picture as it was. Draw and AssignTo go through ComposedFrame, which caches its
 * work in canvas_, saved_ and canvasFrame_; code that replaces the frames or the screen has to
 * call ResetComposition. Timing is left to a TFramePlayer that calls back into AdvanceFrame and
 * FrameDelayMs.
 */
#include "imaging/formats/gif.h"
#include "imaging/largebuffer.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/giflzw.h"
#include "imaging/colourquant.h"
#include "imaging/pixelbudget.h"

#include <QIODevice>
#include <QPainter>
#include <QtEndian>

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

GRAPHIC_CLASS_IMPL(TGIFImage, nullptr)

namespace {

// Never returns, which is why the switch cases in ReadData's fail() need no break after calling
// it.
[[noreturn]] void Invalid(const QString& why)
{
    throw EInvalidGraphic(QStringLiteral("Invalid GIF image: %1").arg(why));
}

QString GifError(int code)
{
    // giflib returns null for a code it has no text for; the number is shown then.
    const char* s = GifErrorString(code);
    return s ? QString::fromLatin1(s) : QStringLiteral("error %1").arg(code);
}

// Borrows the bytes, so the data must outlive the giflib handle. ReadData also looks at pos
// itself, to tell a file cut short from a damaged one and to bound a frame's size.
struct MemoryReader {
    const uchar* data;
    qsizetype size;
    qsizetype pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buf, int len)
{
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    // Near the end fewer bytes are given than asked: with 10 left and 16 wanted, 10 are copied and
    // pos reaches size. giflib takes the short count as a read error, and fail() then sees that
    // the bytes ran out.
    qsizetype n = std::min<qsizetype>(len, r->size - r->pos);
    if (n <= 0)
        return 0;
    memcpy(buf, r->data + r->pos, size_t(n));
    r->pos += n;
    return int(n);
}

int WriteToMemory(GifFileType* gif, const GifByteType* buf, int len)
{
    // UserData is the QByteArray that SaveToStream hands to EGifOpen.
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), len);
    return len;
}

// Copies the colours out, because giflib frees its map with the handle. No map gives an empty
// vector, which for a frame means that the global table applies.
QVector<QRgb> PaletteOf(const ColorMapObject* map)
{
    QVector<QRgb> out;
    if (!map || !map->Colors)
        return out;
    int n = std::clamp(map->ColorCount, 0, 256);
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
    return out;
}

// GIF colour tables hold a power of two entries; unused ones are black.
ColorMapObject* MakeColorMap(const QVector<QRgb>& palette)
{
    // A null map makes giflib write no table. A map that is returned belongs to the caller, who
    // frees it with GifFreeMapObject.
    if (palette.isEmpty())
        return nullptr;
    // Five colours give a table of 8, and 200 give 256; colours past the 256th are dropped.
    int size = 2;
    while (size < palette.size() && size < 256)
        size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (!map)
        throw EOutOfResources(QStringLiteral("Out of memory for a GIF colour table"));
    for (int i = 0; i < size; ++i) {
        QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    return map;
}

// Rows of an interlaced frame in the order they are stored.
template <typename F>
void ForEachInterlacedRow(int height, F f)
{
    // For a height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. Reading and
    // writing share this order, so an interlaced frame survives a round trip.
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            f(y);
}

// Grey ramp for files that carry no colour table at all.
QVector<QRgb> GreyPalette()
{
    QVector<QRgb> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = qRgb(i, i, i);
    return t;
}

// Six levels a channel, 51 apart, from 0 to 255. A colour's index is r * 36 + g * 6 + b, so pure
// red (5, 0, 0) is entry 180.
QVector<QRgb> CubePalette216()
{
    QVector<QRgb> t;
    t.reserve(256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                t.append(qRgb(r * 51, g * 51, b * 51));
    return t;
}

// Rounds up as MakeColorMap does: 1 gives 2, 217 gives 256, and nothing goes above 256.
int PowerOfTwoSize(int n)
{
    int size = 2;
    while (size < n && size < 256)
        size *= 2;
    return size;
}

} // namespace

// ---- construction and copies ----

TGIFImage::TGIFImage() = default;

TGIFImage::TGIFImage(const TGIFImage& other) : TGraphic(other) { CopyFrom(other); }

TGIFImage& TGIFImage::operator=(const TGIFImage& other)
{
    if (this != &other) {
        TGraphic::operator=(other);
        CopyFrom(other);
    }
    return *this;
}

TGIFImage::~TGIFImage() = default;

// Copies content, reduction settings and play settings. The transparent flag is not among them, so
// AssignFrom sets it separately, and the player stays with its own object because its callbacks
// hold that object's this pointer.
void TGIFImage::CopyFrom(const TGIFImage& other)
{
    width_ = other.width_;
    height_ = other.height_;
    globalPalette_ = other.globalPalette_;
    backgroundIndex_ = other.backgroundIndex_;
    loopCount_ = other.loopCount_;
    frames_ = other.frames_;
    ColorReduction = other.ColorReduction;
    DitherMode = other.DitherMode;
    animate_ = other.animate_;
    speed_ = other.speed_;
    // Without frames the upper bound would be -1, below the lower one, which std::clamp does not
    // allow; the inner max keeps it at 0.
    current_ = std::clamp(other.current_, 0, std::max(0, int(frames_.size()) - 1));
    passesDone_ = 0;
    ResetComposition();
    // The copy plays only when its own viewer starts it.
    if (player_)
        StopAnimation();
}

// Drops the content only: the colour reduction, the dithering, the play switch and the speed stay
// as set.
void TGIFImage::Clear()
{
    StopAnimation();
    width_ = height_ = 0;
    globalPalette_.clear();
    backgroundIndex_ = 0;
    // -1 stands for a file without a loop count, which plays once; 0 would play without end.
    loopCount_ = -1;
    frames_.clear();
    current_ = 0;
    passesDone_ = 0;
    ResetComposition();
    SetTransparentFlag(false);
}

void TGIFImage::SetScreen(int width, int height, const QVector<QRgb>& globalPalette, int backgroundIndex)
{
    // 65535 is the largest size the format's 16-bit fields can hold.
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw EInvalidGraphic(QStringLiteral("Invalid GIF screen size %1 x %2").arg(width).arg(height));
    // Composing can hold two 32-bit images of the screen's size at once, canvas_ and saved_. The
    // check comes before the first assignment, so a refused size changes nothing.
    CheckPixelBudget(width, height, 32, 2);
    width_ = width;
    height_ = height;
    globalPalette_ = globalPalette.mid(0, 256);
    backgroundIndex_ = backgroundIndex;
    ResetComposition();
}

void TGIFImage::AddFrame(const TGIFFrame& frame)
{
    if (frames_.size() >= kMaxFrames)
        throw EInvalidGraphic(QStringLiteral("GIF image has more than %1 frames").arg(kMaxFrames));
    // A frame may reach beyond the screen, since DrawFrameOnto clips it; only its own numbers are
    // checked here.
    if (frame.Width < 1 || frame.Height < 1 || frame.Width > 65535 || frame.Height > 65535 || frame.Left < 0
        || frame.Top < 0 || frame.Left > 65535 || frame.Top > 65535)
        throw EInvalidGraphic(QStringLiteral("Invalid GIF frame size %1 x %2").arg(frame.Width).arg(frame.Height));
    // DrawFrameOnto and SaveToStream step through Pixels by Width and Height without looking at
    // its length, so the two must agree exactly.
    if (frame.Pixels.size() != qsizetype(frame.Width) * frame.Height)
        throw EInvalidGraphic(QStringLiteral("GIF frame pixels do not match its size"));
    frames_.append(frame);
    // Adding a frame can switch the flag on but never off, as an earlier frame may be the
    // transparent one.
    if (frame.TransparentIndex >= 0)
        SetTransparentFlag(true);
    ResetComposition();
}

QVector<QRgb> TGIFImage::Palette() const
{
    if (!globalPalette_.isEmpty())
        return globalPalette_;
    if (!frames_.isEmpty())
        return frames_.first().LocalPalette;
    return {};
}

// ---- reading ----

void TGIFImage::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    MemoryReader reader{reinterpret_cast<const uchar*>(data.constData()), data.size(), 0};
    // giflib reports a read past the end by a code, or by none at all (error 0); where the
    // bytes ran out says what is wrong.
    enum class Part { Header, BeforeFirstFrame, Frame };
    auto fail = [&reader](Part part, int code) {
        if (reader.pos >= reader.size) {
            switch (part) {
            case Part::Header: Invalid(reader.size == 0 ? QStringLiteral("the file is empty")
                                                        : QStringLiteral("the file ends inside its header"));
            case Part::BeforeFirstFrame: Invalid(QStringLiteral("the file ends before its first frame"));
            case Part::Frame: Invalid(QStringLiteral("the file ends inside a frame"));
            }
        }
        Invalid(code == 0 ? QStringLiteral("the data are damaged") : GifError(code));
    };
    int err = 0;
    // DGifOpen already reads the signature, the screen descriptor and the global colour table, so
    // a failure here is one of the header.
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
    if (!gif)
        fail(Part::Header, err);
    // Most ways out of the parsing below are exceptions; the destructor closes the handle on each
    // of them. It is declared after reader and so runs while reader still exists.
    struct Closer {
        GifFileType* g;
        ~Closer()
        {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } closer{gif};

    // Receives everything that is parsed. An exception before the commit at the end discards it
    // and leaves this picture untouched.
    TGIFImage fresh;
    if (gif->SWidth < 1 || gif->SHeight < 1)
        Invalid(QStringLiteral("the logical screen is %1 x %2").arg(gif->SWidth).arg(gif->SHeight));
    QVector<QRgb> global = PaletteOf(gif->SColorMap);
    // The background index points into the global table, so without one it is taken as 0.
    fresh.SetScreen(gif->SWidth, gif->SHeight, global, gif->SColorMap ? gif->SBackGroundColor : 0);

    // Index bytes of every frame plus the composition buffers stay under the ceiling.
    int64_t heldBytes = int64_t(gif->SWidth) * gif->SHeight * 8;
    // The amount the budget check has already passed. It starts at the screen's 8 bytes a pixel,
    // which SetScreen has just asked for.
    int64_t checkedBytes = heldBytes;
    TGIFFrame control; // the pending graphic control extension
    bool done = false;
    while (!done) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // A missing trailer or trailing junk after complete frames is common.
            if (!fresh.frames_.isEmpty())
                break;
            fail(Part::BeforeFirstFrame, gif->Error);
        }
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                fail(Part::Frame, gif->Error);
            if (fresh.frames_.size() >= kMaxFrames)
                throw EInvalidGraphic(QStringLiteral("GIF image has more than %1 frames").arg(kMaxFrames));
            const GifImageDesc& d = gif->Image;
            if (d.Width < 1 || d.Height < 1)
                Invalid(QStringLiteral("a frame is %1 x %2").arg(d.Width).arg(d.Height));
            heldBytes += int64_t(d.Width) * d.Height;
            if (heldBytes > checkedBytes) {
                // Asking the system for its free memory costs a file read: check with
                // headroom so that a long animation asks only a few times.
                try {
                    // The total goes in as a picture 1024 wide with 8 bits a pixel, rounded up to
                    // whole rows. At 3,000,000 bytes held, the doubled amount asks for 5860 rows,
                    // and no further check follows until more than 6,000,000 bytes are held.
                    CheckPixelBudget(1024, (2 * heldBytes + 1023) / 1024, 8);
                    checkedBytes = 2 * heldBytes;
                } catch (const EOutOfResources&) {
                    // Twice the amount was refused, so the exact amount decides. If that fails
                    // too, the exception ends the reading; if it passes, the next frame has to ask
                    // again.
                    CheckPixelBudget(1024, (heldBytes + 1023) / 1024, 8);
                    checkedBytes = heldBytes;
                }
            }
            // An LZW code takes at least three bits and yields at most 4096 pixels: what is
            // left of the file bounds the frame before its pixels are allocated.
            if (int64_t(d.Width) * d.Height > (int64_t(reader.size - reader.pos) * 8 / 3 + 1) * 4096)
                Invalid(QStringLiteral("the file ends inside a frame"));
            // A control extension governs only the image that follows it. It is taken and reset
            // here, so a later frame without one gets the defaults rather than its predecessor's
            // delay and transparency.
            TGIFFrame f = control;
            control = TGIFFrame();
            f.Left = d.Left;
            f.Top = d.Top;
            f.Width = d.Width;
            f.Height = d.Height;
            f.Interlaced = d.Interlace;
            f.LocalPalette = PaletteOf(d.ColorMap);
            // The ramp becomes the global table, so later frames without a table of their own
            // share it.
            if (f.LocalPalette.isEmpty() && fresh.globalPalette_.isEmpty())
                fresh.globalPalette_ = GreyPalette();
            f.Pixels = QByteArray(qsizetype(d.Width) * d.Height, Qt::Uninitialized);
            auto* px = reinterpret_cast<GifPixelType*>(f.Pixels.data());
            bool ok = true;
            if (!d.Interlace) {
                // Rows of a plain frame are stored top to bottom without gaps, so a single call
                // fetches them all.
                ok = DGifGetLine(gif, px, d.Width * d.Height) == GIF_OK;
            } else {
                // Each row goes straight to its final place. Pixels is thus in display order for
                // both kinds of frame, and Interlaced matters again only when saving.
                ForEachInterlacedRow(d.Height, [&](int y) {
                    // The row walk cannot be left early; after a failure the remaining rows are
                    // skipped instead.
                    if (ok)
                        ok = DGifGetLine(gif, px + qsizetype(y) * d.Width, d.Width) == GIF_OK;
                });
            }
            // A frame that breaks off fails the whole file even after complete frames, unlike
            // damage between frames, which only ends the reading.
            if (!ok)
                fail(Part::Frame, gif->Error);
            fresh.frames_.append(std::move(f));
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* ext = nullptr;
            // Once there is a complete frame, a broken extension counts as the end of the file and
            // what was read is kept.
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                if (!fresh.frames_.isEmpty()) {
                    done = true;
                    break;
                }
                fail(Part::BeforeFirstFrame, gif->Error);
            }
            // ext[0] is the block's length and its data start at ext[1]. Block bytes 9, 10, 0, 5
            // give disposal 2 (bits 2 to 4 of the 9), a delay of 10 and, as bit 0 is set,
            // transparent index 5.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                control.HasControl = true;
                int disposal = (ext[1] >> 2) & 7;
                // The format defines disposals 0 to 3; the three-bit field can hold up to 7, and
                // the rest count as none.
                control.Disposal = disposal <= 3 ? TGIFDisposal(disposal) : TGIFDisposal::dmNone;
                control.Delay = ext[2] | (ext[3] << 8);
                control.TransparentIndex = (ext[1] & 1) ? ext[4] : -1;
            }
            bool loopBlock = code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11
                             && (memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0);
            // The remaining sub-blocks must be read until ext is null, even when they are of no
            // interest. Otherwise the next record type would be taken from the middle of the
            // extension's data.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    if (!fresh.frames_.isEmpty()) {
                        // The break leaves only this inner loop; done is what ends the outer one.
                        done = true;
                        break;
                    }
                    fail(Part::BeforeFirstFrame, gif->Error);
                }
                // A sub-block of 1, 5, 0 sets a loop count of 5, low byte first. loopBlock is
                // cleared so that a later sub-block of the same extension cannot replace it.
                if (loopBlock && ext && ext[0] >= 3 && (ext[1] & 7) == 1) {
                    fresh.loopCount_ = ext[2] | (ext[3] << 8);
                    loopBlock = false;
                }
            }
            break;
        }
        case TERMINATE_RECORD_TYPE:
            done = true;
            break;
        default:
            if (!fresh.frames_.isEmpty()) {
                done = true;
                break;
            }
            Invalid(QStringLiteral("unexpected record"));
        }
    }
    if (fresh.frames_.isEmpty())
        Invalid(QStringLiteral("the file holds no picture"));
    // One frame with a transparent index is enough to mark the whole picture.
    bool anyTransparent = false;
    for (const auto& f : fresh.frames_)
        anyTransparent |= f.TransparentIndex >= 0;

    // Commit: the settings of this picture stay, its content is replaced.
    StopAnimation();
    width_ = fresh.width_;
    height_ = fresh.height_;
    globalPalette_ = std::move(fresh.globalPalette_);
    backgroundIndex_ = fresh.backgroundIndex_;
    loopCount_ = fresh.loopCount_;
    frames_ = std::move(fresh.frames_);
    current_ = 0;
    passesDone_ = 0;
    ResetComposition();
    SetTransparentFlag(anyTransparent);
}

// ---- writing ----

namespace {

// The whole file of a picture of one frame covering the screen with the global colour
// table, no loop count and background entry 0 (what a bitmap becomes); empty for any other.
QByteArray SingleFrameFile(const TGIFImage& gif)
{
    // An empty result sends SaveToStream on to giflib. A loop count of 0 means endless play and
    // needs its own extension, so only a negative count passes here.
    if (gif.FrameCount() != 1 || gif.GlobalPalette().isEmpty() || gif.LoopCount() >= 0 || gif.BackgroundIndex() != 0)
        return {};
    const TGIFFrame& f = gif.Frame(0);
    if (f.Left != 0 || f.Top != 0 || f.Width != gif.Width() || f.Height != gif.Height() || !f.LocalPalette.isEmpty()
        || f.Interlaced)
        return {};
    GifScreenFrame screen;
    screen.Width = f.Width;
    screen.Height = f.Height;
    screen.Palette = gif.GlobalPalette();
    screen.Pixels = f.Pixels;
    screen.HasControl = f.HasControl;
    screen.Delay = f.Delay;
    screen.Disposal = int(f.Disposal);
    screen.TransparentIndex = f.TransparentIndex;
    return SingleFrameGif(screen);
}

} // namespace

void TGIFImage::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot save an empty GIF image"));
    // A saved bitmap's picture is written by our own, quicker coder.
    const QByteArray single = SingleFrameFile(*this);
    if (!single.isEmpty()) {
        if (stream.write(single) != single.size())
            throw EFCreateError(QStringLiteral("Stream write error"));
        return;
    }
    // The file is built in memory first, so a failed encoding writes nothing to the stream.
    QByteArray out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteToMemory, &err);
    if (!gif)
        throw EInvalidGraphic(QStringLiteral("GIF encoding failed: %1").arg(GifError(err)));
    // EGifCloseFile frees the handle, so it may be called only once; this flag tells the catch
    // block whether that has happened.
    bool closed = false;
    auto fail = [&]() {
        // The text is fetched before closing, because gif no longer exists afterwards.
        QString why = GifError(gif->Error);
        if (!closed) {
            int e = 0;
            EGifCloseFile(gif, &e);
            closed = true;
        }
        throw EInvalidGraphic(QStringLiteral("GIF encoding failed: %1").arg(why));
    };
    try {
        // Loop counts and control blocks are extensions of GIF89a. The version must be set before
        // the screen descriptor, since giflib writes the signature along with it.
        bool gif89 = loopCount_ >= 0 || std::any_of(frames_.begin(), frames_.end(), [](const TGIFFrame& f) { return f.HasControl; });
        EGifSetGifVersion(gif, gif89);
        ColorMapObject* globalMap = MakeColorMap(globalPalette_);
        int rc = EGifPutScreenDesc(gif, width_, height_, 8, globalMap ? backgroundIndex_ : 0, globalMap);
        // giflib keeps its own copy of the map. Ours is freed before rc is looked at, because
        // fail() throws and would leak it.
        GifFreeMapObject(globalMap);
        if (rc == GIF_ERROR)
            fail();
        if (loopCount_ >= 0) {
            // The block ReadData looks for: a count of 300 is written as 1, 44, 1, since 300 = 1 *
            // 256 + 44.
            const GifByteType loop[3] = {1, GifByteType(loopCount_ & 0xFF), GifByteType((loopCount_ >> 8) & 0xFF)};
            if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR
                || EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR
                || EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
                fail();
        }
        QByteArray scratch;
        for (const TGIFFrame& f : frames_) {
            // The control block must come directly before its image descriptor, as it applies to
            // the next image.
            if (f.HasControl) {
                GraphicsControlBlock gcb{};
                gcb.DisposalMode = int(f.Disposal);
                gcb.UserInputFlag = false;
                gcb.DelayTime = std::clamp(f.Delay, 0, 65535);
                // An index outside the 256 possible ones is written as no transparency.
                gcb.TransparentColor = f.TransparentIndex >= 0 && f.TransparentIndex < 256 ? f.TransparentIndex : NO_TRANSPARENT_COLOR;
                GifByteType ext[4];
                EGifGCBToExtension(&gcb, ext);
                if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR)
                    fail();
            }
            // MakeColorMap would give null for both tables, leaving the frame's indices without
            // any colours in the file.
            if (f.LocalPalette.isEmpty() && globalPalette_.isEmpty())
                throw EInvalidGraphic(QStringLiteral("GIF encoding failed: a frame has no colour table"));
            ColorMapObject* localMap = MakeColorMap(f.LocalPalette);
            rc = EGifPutImageDesc(gif, f.Left, f.Top, f.Width, f.Height, f.Interlaced, localMap);
            GifFreeMapObject(localMap);
            if (rc == GIF_ERROR)
                fail();
            // giflib masks the indices of small tables in place: give it our own copy.
            scratch = f.Pixels;
            // Until here scratch shares its bytes with f.Pixels; the non-const data() detaches it,
            // so only the copy is changed.
            auto* px = reinterpret_cast<GifPixelType*>(scratch.data());
            if (!f.Interlaced) {
                if (EGifPutLine(gif, px, f.Width * f.Height) == GIF_ERROR)
                    fail();
            } else {
                bool ok = true;
                ForEachInterlacedRow(f.Height, [&](int y) {
                    if (ok)
                        ok = EGifPutLine(gif, px + qsizetype(y) * f.Width, f.Width) == GIF_OK;
                });
                if (!ok)
                    fail();
            }
        }
        // Set before the call, so that the catch block does not close a second time when the close
        // itself reports an error. Closing also writes the trailer byte, so out is complete only
        // after it.
        closed = true;
        if (EGifCloseFile(gif, &err) == GIF_ERROR)
            throw EInvalidGraphic(QStringLiteral("GIF encoding failed: %1").arg(GifError(err)));
    } catch (...) {
        // Reached with the handle still open by exceptions that did not come from fail(), such as
        // the missing colour table or MakeColorMap running out of memory.
        if (!closed) {
            int e = 0;
            EGifCloseFile(gif, &e);
        }
        throw;
    }
    if (stream.write(out) != out.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

// ---- composition ----

void TGIFImage::ResetComposition() const
{
    // Const because drawing is const and the composition is only a cache. A canvasFrame_ of -1
    // makes ComposedFrame start again from a clear screen.
    canvas_ = QImage();
    saved_ = QImage();
    canvasFrame_ = -1;
}

void TGIFImage::DrawFrameOnto(QImage& canvas, int index) const
{
    const TGIFFrame& f = frames_[index];
    const QVector<QRgb>& pal = f.LocalPalette.isEmpty() ? globalPalette_ : f.LocalPalette;
    QRgb lut[256];
    // The table is filled up to 256 entries, so any byte in Pixels is a valid index; one beyond
    // the palette draws opaque black.
    for (int i = 0; i < 256; ++i)
        lut[i] = i < pal.size() ? (pal[i] | 0xFF000000u) : 0xFF000000u;
    // Only the part on the screen is drawn: a frame 20 wide at Left 90 on a screen 100 wide fills
    // columns 90 to 99. The source still advances by the full frame width for each row.
    int x0 = std::max(0, f.Left), y0 = std::max(0, f.Top);
    int x1 = std::min(width_, f.Left + f.Width), y1 = std::min(height_, f.Top + f.Height);
    const uchar* src = reinterpret_cast<const uchar*>(f.Pixels.constData());
    const int t = f.TransparentIndex;
    for (int y = y0; y < y1; ++y) {
        const uchar* s = src + qsizetype(y - f.Top) * f.Width + (x0 - f.Left);
        QRgb* d = reinterpret_cast<QRgb*>(canvas.scanLine(y)) + x0;
        if (t < 0) {
            for (int x = x0; x < x1; ++x)
                *d++ = lut[*s++];
        } else {
            // A transparent pixel leaves what earlier frames drew there.
            for (int x = x0; x < x1; ++x, ++s, ++d)
                if (*s != t)
                    *d = lut[*s];
        }
    }
}

// Each frame builds on the ones before it, so the canvas is carried forward from the last frame
// composed. With frame 3 on the canvas, asking for 5 draws 4 and 5, while asking for 2 starts over
// and draws 0, 1 and 2. An index out of range gives a null image.
QImage TGIFImage::ComposedFrame(int index) const
{
    if (index < 0 || index >= frames_.size())
        return QImage();
    if (canvasFrame_ < 0 || canvasFrame_ > index) {
        canvas_ = QImage(width_, height_, QImage::Format_ARGB32);
        if (canvas_.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 GIF screen").arg(width_).arg(height_));
        // The screen starts fully transparent; the background colour entry is not painted.
        canvas_.fill(0);
        saved_ = QImage();
        canvasFrame_ = -1;
    }
    auto clipped = [&](const TGIFFrame& f) {
        return QRect(f.Left, f.Top, f.Width, f.Height).intersected(QRect(0, 0, width_, height_));
    };
    while (canvasFrame_ < index) {
        // A frame's disposal takes effect only when the next frame is due, so the canvas still
        // shows the frame itself when it is returned.
        if (canvasFrame_ >= 0) {
            const TGIFFrame& prev = frames_[canvasFrame_];
            QRect r = clipped(prev);
            if (prev.Disposal == TGIFDisposal::dmBackground && !r.isEmpty()) {
                // The area becomes transparent, like the starting screen, and does not take the
                // background colour.
                for (int y = r.top(); y <= r.bottom(); ++y)
                    memset(reinterpret_cast<QRgb*>(canvas_.scanLine(y)) + r.left(), 0, size_t(r.width()) * 4);
            } else if (prev.Disposal == TGIFDisposal::dmPrevious && !saved_.isNull()) {
                // saved_ was cut from the same clipped rectangle, so its row 0 belongs at r.top().
                for (int y = 0; y < saved_.height(); ++y)
                    memcpy(reinterpret_cast<QRgb*>(canvas_.scanLine(r.top() + y)) + r.left(), saved_.constScanLine(y),
                           size_t(saved_.width()) * 4);
            }
        }
        int next = canvasFrame_ + 1;
        const TGIFFrame& f = frames_[next];
        // saved_ belongs to the frame now on the canvas only; a copy left from an earlier frame
        // must not be restored.
        saved_ = QImage();
        QRect r = clipped(f);
        // The area has to be copied before the frame is drawn over it.
        if (f.Disposal == TGIFDisposal::dmPrevious && !r.isEmpty())
            saved_ = canvas_.copy(r);
        DrawFrameOnto(canvas_, next);
        canvasFrame_ = next;
    }
    // The result shares its pixels with canvas_. Composing a further frame detaches through
    // scanLine(), so an image a caller still holds does not change.
    return canvas_;
}

void TGIFImage::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty())
        return;
    // Called for its effect on canvas_, which is then drawn directly without holding a second
    // reference to its pixels.
    ComposedFrame(current_);
    painter.drawImage(target, canvas_, QRectF(canvas_.rect()));
}

// ---- conversions ----

bool TGIFImage::AssignFrom(const TGraphic& source)
{
    // Taking over another GIF brings its reduction and play settings along, since CopyFrom copies
    // them. Playing stops first, as the frames under the player are replaced.
    if (auto* gif = dynamic_cast<const TGIFImage*>(&source)) {
        StopAnimation();
        CopyFrom(*gif);
        SetTransparentFlag(gif->Transparent());
        return true;
    }
    if (source.InheritsFrom(TBitmap::StaticClass())) {
        AssignBitmap(static_cast<const TBitmap&>(source));
        return true;
    }
    return false;
}

void TGIFImage::TakeBack(const TGraphic& edited)
{
    TGIFImage own;
    // Set before the assignment because AssignBitmap reads both while it reduces the colours.
    own.ColorReduction = TGIFColorReduction::rmQuantizeWindows;
    own.DitherMode = TGIFDitherMode::dmFloydSteinberg;
    own.Assign(edited);
    Assign(own);
}

namespace {

// The 24-bit pixels as 32-bit ones, in a buffer on huge pages that the next picture of the
// size can take over: a fresh buffer of a photo's size costs more in page faults than the
// copy itself.
QImage Bgr888ToRgb32(const QImage& src)
{
    const int w = src.width(), h = src.height();
    QImage out = NewLargeImage(w, h, QImage::Format_RGB32);
    // A null image is passed on for AssignBitmap to report. The width check protects the
    // last-pixel access below, which would otherwise index column -1.
    if (out.isNull() || w <= 0)
        return out;
    for (int y = 0; y < h; ++y) {
        const uchar* s = src.constScanLine(y);
        QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Bytes blue, green, red are a QRgb's three low bytes on a little-endian machine;
        // four are read at once except for the last pixel, which may end the buffer.
        for (int x = 0; x + 1 < w; ++x)
            d[x] = 0xFF000000u | qFromLittleEndian<quint32>(s + 3 * x);
        const uchar* last = s + 3 * (w - 1);
        d[w - 1] = qRgb(last[2], last[1], last[0]);
    }
    return out;
}

} // namespace

void TGIFImage::AssignBitmap(const TBitmap& bitmap)
{
    // An empty bitmap empties this picture too rather than being refused.
    if (bitmap.Empty()) {
        Clear();
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w > 65535 || h > 65535)
        throw EInvalidGraphic(QStringLiteral("A GIF image cannot be %1 x %2 pixels").arg(w).arg(h));
    CheckPixelBudget(w, h, 32, 2);
    const QImage& src = bitmap.Image();
    const TColor key = bitmap.Transparent() ? bitmap.TransparentColor() : clNone;
    // Colours are compared without their alpha byte. The 0 used when there is no key could also be
    // a real black, so the comparisons below test key first.
    const QRgb keyRgb = key == clNone ? 0 : (ColorToRgb(key) & 0x00FFFFFFu);

    TGIFFrame f;
    f.Width = w;
    f.Height = h;
    QVector<QRgb> palette;
    if (src.format() == QImage::Format_Indexed8 || src.format() == QImage::Format_Mono || src.format() == QImage::Format_MonoLSB) {
        // Palette bitmaps keep their own colours.
        QImage idx = src.format() == QImage::Format_Indexed8 ? src : src.convertToFormat(QImage::Format_Indexed8);
        palette = idx.colorTable().mid(0, 256);
        // Without a colour table the indices are read as black and white.
        if (palette.isEmpty())
            palette = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        f.Pixels = QByteArray(qsizetype(w) * h, Qt::Uninitialized);
        // QImage pads its rows to multiples of four bytes while Pixels has no gaps: a row 5 pixels
        // wide takes 8 bytes there and 5 here.
        for (int y = 0; y < h; ++y)
            memcpy(f.Pixels.data() + qsizetype(y) * w, idx.constScanLine(y), size_t(w));
        if (key != clNone) {
            uchar remap[256];
            int t = -1;
            // If entries 3 and 7 both have the key colour, t becomes 3 and remap[7] becomes 3;
            // other entries map to themselves. This is needed because a GIF frame has a single
            // transparent index.
            for (int i = 0; i < 256; ++i) {
                remap[i] = uchar(i);
                if (i < palette.size() && (palette[i] & 0x00FFFFFFu) == keyRgb) {
                    if (t < 0)
                        t = i;
                    remap[i] = uchar(t);
                }
            }
            // When no entry has the key colour, the frame stays opaque and gets no control block.
            if (t >= 0) {
                // Every entry of the key colour is see-through; the first one stands for all.
                auto* p = reinterpret_cast<uchar*>(f.Pixels.data());
                for (qsizetype i = 0; i < f.Pixels.size(); ++i)
                    p[i] = remap[p[i]];
                f.HasControl = true;
                f.TransparentIndex = t;
            }
        }
        for (auto& c : palette)
            c |= 0xFF000000u;
    } else {
        // A bitmap without defined alpha becomes RGB32, so whatever its fourth byte holds cannot
        // make pixels clear.
        QImage rgb = src.format() == QImage::Format_BGR888 ? Bgr888ToRgb32(src)
                     : src.convertToFormat(bitmap.AlphaDefined() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (rgb.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
        // Pixels of the transparent colour, and clear pixels of an alpha bitmap, go.
        QByteArray mask;
        bool anyMasked = false;
        if (key != clNone || bitmap.AlphaDefined()) {
            mask = QByteArray(qsizetype(w) * h, 0);
            for (int y = 0; y < h; ++y) {
                const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
                char* m = mask.data() + qsizetype(y) * w;
                for (int x = 0; x < w; ++x) {
                    // GIF pixels are either opaque or clear, so alpha is cut at the middle: 127
                    // goes, 128 stays.
                    bool clear = (key != clNone && (row[x] & 0x00FFFFFFu) == keyRgb)
                                 || (bitmap.AlphaDefined() && qAlpha(row[x]) < 128);
                    m[x] = clear;
                    anyMasked |= clear;
                }
            }
            // With no clear pixel found, the reduction gets the same empty mask as a bitmap that
            // has neither key nor alpha.
            if (!anyMasked)
                mask.clear();
        }
        TReducedPicture reduced;
        // One mode reduces through ReduceWithSystemColours; any other value maps the pixels to the
        // fixed 216-colour cube.
        if (ColorReduction == TGIFColorReduction::rmQuantizeWindows)
            reduced = ReduceWithSystemColours(rgb, mask, DitherMode == TGIFDitherMode::dmFloydSteinberg, keyRgb);
        else
            reduced = ReduceToPalette(rgb, CubePalette216(), mask, DitherMode == TGIFDitherMode::dmFloydSteinberg, keyRgb);
        palette = reduced.palette;
        f.Pixels = reduced.indices;
        if (reduced.transparentIndex >= 0) {
            f.HasControl = true;
            f.TransparentIndex = reduced.transparentIndex;
        }
    }
    // Padded with black to a size a GIF table can have, so 216 colours become 256 and the palette
    // keeps its length when saved and read back.
    palette.resize(PowerOfTwoSize(int(palette.size())), qRgb(0, 0, 0));

    // SetScreen and AddFrame run their checks on a separate picture, so a refusal leaves this one
    // unchanged and still playing.
    TGIFImage fresh;
    fresh.SetScreen(w, h, palette, 0);
    fresh.AddFrame(f);
    StopAnimation();
    width_ = fresh.width_;
    height_ = fresh.height_;
    globalPalette_ = fresh.globalPalette_;
    backgroundIndex_ = 0;
    // No loop count, background entry 0 and a global table over one full frame are what
    // SingleFrameFile asks for, so such a picture is saved by the quicker coder.
    loopCount_ = -1;
    frames_ = fresh.frames_;
    current_ = 0;
    passesDone_ = 0;
    ResetComposition();
    SetTransparentFlag(f.TransparentIndex >= 0);
}

bool TGIFImage::AssignTo(TGraphic& dest) const
{
    if (!dest.InheritsFrom(TBitmap::StaticClass()))
        return false;
    auto& bmp = static_cast<TBitmap&>(dest);
    if (Empty()) {
        bmp.SetImage(QImage(), TPixelFormat::pf24bit);
        return true;
    }
    // The bitmap shows the first frame, whichever one is current in the animation.
    QImage screen = ComposedFrame(0);
    // One pixel with alpha below 255 is enough to need an alpha bitmap, so the search stops at the
    // first.
    bool opaque = true;
    for (int y = 0; y < screen.height() && opaque; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            if (qAlpha(row[x]) != 255) {
                opaque = false;
                break;
            }
    }
    const TGIFFrame& f = frames_.first();
    // dest may carry flags from an earlier picture; both are cleared before a branch sets what it
    // needs.
    bmp.SetTransparent(false);
    bmp.SetAlphaDefined(false);
    if (opaque && f.Left == 0 && f.Top == 0 && f.Width >= width_ && f.Height >= height_) {
        // One frame over the whole screen: an 8-bit bitmap with the frame's own colours.
        QVector<QRgb> pal = f.LocalPalette.isEmpty() ? globalPalette_ : f.LocalPalette;
        QImage idx = NewLargeImage(width_, height_, QImage::Format_Indexed8);
        if (idx.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(width_).arg(height_));
        // Indices beyond the frame's table are black here as well, matching DrawFrameOnto.
        pal.resize(256, qRgb(0, 0, 0));
        idx.setColorTable(pal);
        for (int y = 0; y < height_; ++y)
            memcpy(idx.scanLine(y), f.Pixels.constData() + qsizetype(y) * f.Width, size_t(width_));
        bmp.SetImage(idx, TPixelFormat::pf8bit);
    } else if (opaque) {
        bmp.SetImage(screen, TPixelFormat::pf24bit);
    } else {
        bmp.SetImage(screen, TPixelFormat::pf32bit);
        bmp.SetAlphaDefined(true);
    }
    return true;
}

// ---- animation ----

void TGIFImage::SetAnimate(bool on)
{
    animate_ = on;
    // Update makes the player ask for the wait again: it is -1 with the switch off, which holds
    // the frame, and a real delay once it is on.
    if (player_)
        player_->Update();
}

void TGIFImage::SetAnimationSpeed(int percent)
{
    // A speed of 0 makes FrameDelayMs return -1, so the current frame is held.
    speed_ = std::clamp(percent, 0, 1000);
    if (player_)
        player_->Update();
}

void TGIFImage::SetCurrentFrame(int index)
{
    if (frames_.isEmpty())
        return;
    // Neither the pass count nor a running timer is touched, so the chosen frame stays for what is
    // left of the wait already armed.
    current_ = std::clamp(index, 0, int(frames_.size()) - 1);
}

// The delay at the current speed, or -1 to hold the frame. A normal 36 ms at 1000 percent gives
// (3600 + 500) / 1000 = 4 ms, and the result is never below 1 ms.
int TGIFImage::FrameDelayMs(int frame) const
{
    if (speed_ == 0)
        return -1;
    // Rounded to the nearest millisecond.
    int64_t ms = (int64_t(NormalFrameDelayMs(frame)) * 100 + speed_ / 2) / speed_;
    return int(std::max<int64_t>(1, ms));
}

int TGIFImage::NormalFrameDelayMs(int frame) const
{
    // Frames without a control block or with delay 0 last 10 units, that is 120 ms. Other delays
    // count at least 3 units, so a delay of 1 lasts 36 ms and one of 5 lasts 60 ms.
    int units = 10;
    if (frame >= 0 && frame < frames_.size() && frames_[frame].HasControl && frames_[frame].Delay != 0)
        units = std::max(3, frames_[frame].Delay);
    // A unit is 12 ms at normal speed.
    return units * 12;
}

// The player's step: returns false when the animation has to stay on its last frame, after which
// the player arms no further wait.
bool TGIFImage::AdvanceFrame()
{
    if (frames_.size() < 2)
        return false;
    if (current_ + 1 < frames_.size()) {
        ++current_;
        return true;
    }
    const int passes = loopCount_ < 0 ? 1 : loopCount_;
    // passesDone_ counts finished passes without the one now ending. With a loop count of 3 the
    // picture wraps at 0 and at 1 and stops at 2, after three passes; a count of 0 never stops.
    if (passes != 0 && passesDone_ + 1 >= passes)
        return false;
    ++passesDone_;
    current_ = 0;
    return true;
}

// False also while a started animation is held, since the player's timer does not run then.
bool TGIFImage::Animating() const { return player_ && player_->Running(); }

void TGIFImage::StartAnimation(std::function<void()> frameChanged)
{
    // The player is made on first use and kept afterwards. Its callbacks read the members at the
    // time of each call, so changed frames, speed or switch need no new player.
    if (!player_)
        player_ = std::make_unique<TFramePlayer>([this] { return AdvanceFrame(); }, [this] {
            return animate_ && frames_.size() >= 2 ? FrameDelayMs(current_) : -1;
        });
    // The pass count starts over, but playing goes on from the current frame.
    passesDone_ = 0;
    player_->Start(std::move(frameChanged));
}

void TGIFImage::StopAnimation()
{
    // The current frame stays shown, and the player remains for the next start.
    if (player_)
        player_->Stop();
}
