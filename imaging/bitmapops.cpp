/*
 * Builds, fills, turns and resamples bitmaps. Functions that take a general graphic first get a
 * working TBitmap from it, change that, and hand the result back with Assign or TakeBack, so the
 * graphic keeps its content until the work is done. Those given a TBitmap change it in place; the
 * turns and the halftone resampler do so by filling a second bitmap and assigning it. The turns
 * split the source columns among parallel workers, each writing its own destination rows. A null
 * pointer makes the modifying functions do nothing.
 */
#include "imaging/bitmapops.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/parallel.h"
#include "imaging/pixelbudget.h"
#include "imaging/resample.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#endif

namespace {

QImage NewArgb32Image(int width, int height) { return NewLargeImage(width, height, QImage::Format_ARGB32); }

// ---- quarter turns ----

// Moves source columns [xBegin, xEnd) of a W x H 32-bit picture into their destination rows.
// Right: (x, y) -> (H - 1 - y, x). Left: (x, y) -> (y, W - 1 - x).
template <bool Right>
void TurnColumns(const uchar* src, qsizetype sbpl, uchar* dst, qsizetype dbpl, int W, int H, int xBegin, int xEnd)
{
    auto srcRow = [&](int y) { return reinterpret_cast<const uint32_t*>(src + qsizetype(y) * sbpl); };
    // The destination row depends on source x alone, so disjoint column ranges write disjoint rows
    // and need no lock. The qsizetype arithmetic keeps offsets from overflowing int in large
    // images.
    auto dstRow = [&](int x) {
        return reinterpret_cast<uint32_t*>(dst + qsizetype(Right ? x : W - 1 - x) * dbpl);
    };
    auto dstCol = [&](int y) { return Right ? H - 1 - y : y; };
    // Tiles small enough that the source rows and destination rows touched stay in L1.
    constexpr int kTile = 32;
    for (int x0 = xBegin; x0 < xEnd; x0 += kTile) {
        const int x1 = std::min(xEnd, x0 + kTile);
        for (int y0 = 0; y0 < H; y0 += kTile) {
            const int y1 = std::min(H, y0 + kTile);
            int y = y0;
#if defined(__SSE2__)
            for (; y + 4 <= y1; y += 4) {
                const uint32_t* s0 = srcRow(y);
                const uint32_t* s1 = srcRow(y + 1);
                const uint32_t* s2 = srcRow(y + 2);
                const uint32_t* s3 = srcRow(y + 3);
                int x = x0;
                for (; x + 4 <= x1; x += 4) {
                    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + x));
                    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + x));
                    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + x));
                    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3 + x));
                    if (Right) {
                        // Destination columns run bottom-up: order the rows d, c, b, a.
                        std::swap(a, d);
                        std::swap(b, c);
                    }
                    // Transposes the 4 x 4 block: ab0 is a0 b0 a1 b1 and cd0 is c0 d0 c1 d1, so
                    // col0 is a0 b0 c0 d0, source column x read downwards (upwards after the
                    // swap).
                    __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
                    __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
                    __m128i col0 = _mm_unpacklo_epi64(ab0, cd0), col1 = _mm_unpackhi_epi64(ab0, cd0);
                    __m128i col2 = _mm_unpacklo_epi64(ab1, cd1), col3 = _mm_unpackhi_epi64(ab1, cd1);
                    // For a right turn rows y to y + 3 land in columns H - 1 - y down to H - 4 -
                    // y, and the store begins at the lowest. With H = 8 and y = 0 that is column
                    // 4.
                    const int c0 = Right ? H - 4 - y : y;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow(x) + c0), col0);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow(x + 1) + c0), col1);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow(x + 2) + c0), col2);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dstRow(x + 3) + c0), col3);
                }
                for (; x < x1; ++x) {
                    uint32_t* out = dstRow(x);
                    out[dstCol(y)] = s0[x];
                    out[dstCol(y + 1)] = s1[x];
                    out[dstCol(y + 2)] = s2[x];
                    out[dstCol(y + 3)] = s3[x];
                }
            }
#endif
            // Takes the rows left over by the SSE2 loop, fewer than four; without SSE2, all rows
            // of the tile.
            for (; y < y1; ++y) {
                const uint32_t* s = srcRow(y);
                const int c = dstCol(y);
                for (int x = x0; x < x1; ++x)
                    dstRow(x)[c] = s[x];
            }
        }
    }
}

template <bool Right>
void Turn(TBitmap* bitmap)
{
    if (!bitmap)
        return;
    // The temporary takes the source's transparent colour as a fixed one.
    TBitmap temp;
    // Read before converting and turning: in automatic mode the colour is the bottom-left pixel,
    // and a turn moves another pixel there. An empty bitmap in that mode gives clNone, and temp
    // stays automatic.
    temp.SetTransparentColor(bitmap->TransparentColor());
    if (bitmap->PixelFormat() != TPixelFormat::pf32bit)
        bitmap->SetPixelFormat(TPixelFormat::pf32bit);
    temp.SetPixelFormat(TPixelFormat::pf32bit);
    temp.SetAlphaDefined(bitmap->AlphaDefined());
    const int W = bitmap->Width(), H = bitmap->Height();
    if (bitmap->Empty()) {
        // The sides swap even without pixels: 100 x 0 becomes 0 x 100.
        temp.SetSize(H, W);
    } else {
        CheckPixelBudget(H, W, 32);
        QImage out = NewArgb32Image(H, W);
        if (out.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(H).arg(W));
        const QImage& in = bitmap->Image();
        // Both pointers are taken before the workers start: out.bits() may detach the image, which
        // must not happen from several threads.
        const uchar* src = in.constBits();
        uchar* dst = out.bits();
        const qsizetype sbpl = in.bytesPerLine(), dbpl = out.bytesPerLine();
        parallel::RunParts(parallel::WorkerCount(int64_t(W) * H), [&](int part, int parts) {
            // Whole tiles per part, so the parts never share a destination cache line.
            const int tiles = (W + 31) / 32;
            // Boundaries are counted in tiles and cut at W: W = 100 with two parts gives 4 tiles,
            // so columns 0 to 63 and 64 to 99.
            const int xb = std::min(W, tiles * part / parts * 32);
            const int xe = std::min(W, tiles * (part + 1) / parts * 32);
            TurnColumns<Right>(src, sbpl, dst, dbpl, W, H, xb, xe);
        });
        temp.SetImage(out, TPixelFormat::pf32bit);
    }
    bitmap->Assign(temp);
}

} // namespace

TRect ClientRectToScreen(const std::function<QPoint(const QPoint&)>& clientToScreen, const TRect& r)
{
    const QPoint tl = clientToScreen(QPoint(r.Left, r.Top));
    const QPoint br = clientToScreen(QPoint(r.Right, r.Bottom));
    return Rect(tl.x(), tl.y(), br.x(), br.y());
}

TRect ClientRectToScreen(const QPoint& clientOriginOnScreen, const TRect& r)
{
    return ClientRectToScreen([&](const QPoint& p) { return p + clientOriginOnScreen; }, r);
}

void BitmapRect(const TBitmap* bitmap, TRect& rect)
{
    if (bitmap)
        rect = Rect(0, 0, bitmap->Width(), bitmap->Height());
}

TRect BitmapRect(const TBitmap& bitmap) { return Rect(0, 0, bitmap.Width(), bitmap.Height()); }

std::unique_ptr<TBitmap> NewBitmap(TColor color)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    // No pixels exist yet, so FillBitmap paints nothing here; its effect is the brush colour that
    // SetSize uses later.
    if (color != clNone)
        FillBitmap(b.get(), color);
    return b;
}

std::unique_ptr<TBitmap> NewSizedBitmap(int width, int height, TColor color)
{
    // Passing clNone avoids creating a canvas. The pixels appear only with SetHeight, filled
    // white, and are then painted over if a colour was given.
    auto b = NewBitmap(clNone);
    b->SetWidth(width);
    b->SetHeight(height);
    if (color != clNone)
        FillBitmap(b.get(), color);
    return b;
}

void FillBitmap(TBitmap* bitmap, TColor color)
{
    if (!bitmap)
        return;
    bitmap->Canvas().Brush.Color = color;
    bitmap->Canvas().FillRect(BitmapRect(*bitmap));
}

std::unique_ptr<TBitmap> GraphicToBitmap(const TGraphic* graphic, bool DrawContent)
{
    if (!graphic)
        return nullptr;
    // A kind with an editing form of its own fills the bitmap and returns true; the general route
    // below serves the others.
    if (auto own = std::make_unique<TBitmap>(); graphic->MakeEditingBitmap(*own))
        return own;
    auto b = NewSizedBitmap(graphic->Width(), graphic->Height(), clNone);
    if (DrawContent) {
        b->SetPalette(graphic->Palette());
        b->SetTransparent(graphic->Transparent());
        b->SetTransparentMode(TTransparentMode::tmAuto);
        // Drawn over the white that SetSize put there, so see-through parts come out white. With
        // DrawContent false just the white area remains.
        b->Canvas().Draw(0, 0, *graphic);
    }
    return b;
}

void RotateLeft(TBitmap* bitmap) { Turn<false>(bitmap); }

void RotateRight(TBitmap* bitmap) { Turn<true>(bitmap); }

void RotateGraphicRight(TGraphic* graphic, int ExtraTurns)
{
    if (!graphic)
        return;
    std::unique_ptr<TBitmap> b = GraphicToBitmap(graphic, true);
    // ExtraTurns 0 makes one turn and 2 makes three, which equals a left turn; with -1 or less the
    // picture goes back unturned.
    for (int i = 0; i < ExtraTurns + 1; ++i)
        RotateRight(b.get());
    graphic->TakeBack(*b);
}

void FitSize(const TBitmap* bitmap, uint8_t mode, int value, TRect& rect)
{
    TRect r;
    BitmapRect(bitmap, r);
    const int W = r.Width(), H = r.Height();
    // A square counts as fitted by width. A 200 x 100 bitmap with value 50 gives 50 x 25.
    if (mode == FitLongerSide)
        mode = W < H ? FitByHeight : FitByWidth;
    switch (mode) {
    case FitByHeight: rect = Rect(0, 0, MulDiv(W, value, H), value); break;
    case FitByWidth: rect = Rect(0, 0, value, MulDiv(H, value, W)); break;
    case FitPercent: rect = Rect(0, 0, MulDiv(W, value, 100), MulDiv(H, value, 100)); break;
    default: break;
    }
}

void ResampleToRect(TGraphic* graphic, const TRect& rect, uint8_t filter)
{
    if (graphic && !graphic->Empty())
        ResampleGraphic(graphic, rect.Width(), rect.Height(), filter);
}

void ResampleGraphic(TGraphic* graphic, int width, int height, uint8_t filter)
{
    if (!graphic)
        return;
    std::unique_ptr<TBitmap> copy = GraphicToBitmap(graphic, true);
    if (filter == HalftoneFilter) {
        HalftoneResample(width, height, copy.get());
    } else {
        width = std::max(0, width);
        height = std::max(0, height);
        if (width > 0 && height > 0 && !copy->Empty()) {
            CheckPixelBudget(width, height, 24);
            QImage src = copy->Image();
            // The filter is handed BGR888 whatever the copy's format, and its result replaces the
            // copy's pixels as 24-bit.
            if (src.format() != QImage::Format_BGR888)
                src = src.convertToFormat(QImage::Format_BGR888);
            copy->SetImage(WindowedResample(src, width, height, filter), TPixelFormat::pf24bit);
        } else {
            // With a zero side SetSize drops the pixels and records the size; an empty copy with a
            // real target size becomes a blank area.
            copy->SetSize(width, height);
        }
    }
    graphic->Assign(*copy);
}

void HalftoneResample(int width, int height, TBitmap* bitmap)
{
    if (!bitmap)
        return;
    // The result is built apart and assigned at the end, so the source pixels stay readable
    // throughout and bitmap is unchanged if the allocation fails.
    TBitmap fresh;
    fresh.SetTransparentMode(TTransparentMode::tmAuto);
    fresh.SetPixelFormat(TPixelFormat::pf24bit);
    width = std::max(0, width);
    height = std::max(0, height);
    if (width > 0 && height > 0) {
        CheckPixelBudget(width, height, 24);
        if (bitmap->Empty()) {
            // Nothing to stretch: the new bitmap's own white.
            fresh.SetSize(width, height);
        } else {
            QImage src = bitmap->Image();
            // ARGB32 goes to AreaAverage as it is; other formats become 24-bit first.
            if (src.format() != QImage::Format_BGR888 && src.format() != QImage::Format_ARGB32)
                src = src.convertToFormat(QImage::Format_BGR888);
            QImage out = NewLargeImage(width, height, QImage::Format_BGR888);
            if (out.isNull())
                throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(width).arg(height));
            AreaAverage(src, out);
            fresh.SetImage(out, TPixelFormat::pf24bit);
        }
    } else {
        fresh.SetSize(width, height);
    }
    bitmap->Assign(fresh);
}

void StretchToRect(TGraphic* graphic, const TRect& rect)
{
    // Absolute values let a rect with swapped edges count by its size: -40 x 30 is treated as 40 x
    // 30.
    const int width = std::abs(rect.Width()), height = std::abs(rect.Height());
    if (!graphic || width == 0 || height == 0)
        return;
    std::unique_ptr<TBitmap> copy = GraphicToBitmap(graphic, true);
    if (copy->Empty()) {
        // An empty picture becomes a white area of the wanted size rather than staying empty.
        graphic->Assign(*NewFilledBitmap(Rect(0, 0, width, height), clWhite));
        return;
    }
    // The copy is opaque (drawn onto white), so its average covers the white target whole.
    HalftoneResample(width, height, copy.get());
    graphic->Assign(*copy);
}

std::unique_ptr<TBitmap> NewFilledBitmap(const TRect& rect, TColor color)
{
    return NewFramedBitmap(rect.Width(), rect.Height(), color, color, 0);
}

std::unique_ptr<TBitmap> NewFramedBitmap(int width, int height, TColor fillColor, TColor penColor, int penWidth)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    b->SetWidth(width);
    b->SetHeight(height);
    TCanvas& c = b->Canvas();
    c.Brush.Color = fillColor;
    // Rectangle() draws an outline of at least one pixel, so with penWidth 0 or less the pen takes
    // the fill colour and the outline merges with the interior.
    c.Pen.Color = fillColor;
    if (penWidth > 0) {
        c.Pen.Color = penColor;
        c.Pen.Width = penWidth;
    }
    c.Rectangle(c.ClipRect());
    return b;
}
