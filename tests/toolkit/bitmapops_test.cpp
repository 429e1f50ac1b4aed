/*
 * Tests the operations that turn, fit, resample and convert graphics, by comparing their results
 * with pixel mappings, averages or reference decodes worked out independently here. Bitmaps come
 * from a colour function or a seeded random generator, and icon, TGA and PSD files are assembled
 * byte by byte so that their transparency details are known. Since the operations work in place on
 * the graphic they are given, tests that need the source afterwards keep a copy before the call.
 * ExactAverage serves as the slow, plain reference for both the halftone and the screen
 * downscaler.
 */
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/filetypes.h"
#include "imaging/formats/gifsave.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/psd.h"
#include "imaging/formats/targa.h"
#include "testsupport.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace {

constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000;

// A 24-bit bitmap of w x h whose pixels come from colorAt(x, y).
template <typename F>
std::unique_ptr<TBitmap> MakeBitmap(int w, int h, F colorAt, TPixelFormat f = TPixelFormat::pf24bit)
{
    // The format is set before the size, so the pixels are laid out once in their final depth and
    // not converted afterwards.
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(f);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixel(x, y, colorAt(x, y));
    return b;
}

std::unique_ptr<TBitmap> RandomBitmap(int w, int h, TPixelFormat f, unsigned seed)
{
    // The seed fixes the sequence, so a failing case gives the same pixels on the next run.
    std::mt19937 rng(seed);
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(f);
    b->SetSize(w, h);
    // Rows are filled as raw bytes, which suits 24-bit and 32-bit formats; a narrower format would
    // be written past the end of its row. For 32 bits the fourth byte is random too, so tests can
    // follow it through a turn.
    const int bytes = w * (f == TPixelFormat::pf32bit ? 4 : 3);
    for (int y = 0; y < h; ++y) {
        uchar* row = b->ScanLine(y);
        for (int i = 0; i < bytes; ++i)
            row[i] = uchar(rng());
    }
    return b;
}

std::vector<std::vector<TColor>> Rows(const TBitmap& b)
{
    // Indexed as rows[y][x], so an expected value can be written out in the shape of the picture.
    std::vector<std::vector<TColor>> rows(size_t(b.Height()));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            rows[size_t(y)].push_back(b.Pixel(x, y));
    return rows;
}

// A B C over D E F.
std::unique_ptr<TBitmap> SixPixels()
{
    // The same six values as the constants A to F below, in reading order; the expected rows of
    // the rotation tests rely on the two lists agreeing.
    const TColor c[2][3] = {{0x0000A1, 0x00B200, 0xC30000}, {0x0D0D0D, 0x7E7E00, 0x00F0F0}};
    return MakeBitmap(3, 2, [&](int x, int y) { return c[y][x]; });
}
constexpr TColor A = 0x0000A1, B = 0x00B200, C = 0xC30000, D = 0x0D0D0D, E = 0x7E7E00, F = 0x00F0F0;

} // namespace

TEST(Rotation, ThreeByTwoBothWays)
{
    auto right = SixPixels();
    // Set on one of the two bitmaps, so the loop below shows that turning clears the flag and does
    // not merely leave it unset.
    right->SetTransparent(true);
    RotateRight(right.get());
    // A turn to the right brings the bottom-left pixel D to the top-left, and 3 x 2 becomes 2 x 3.
    EXPECT_EQ(Rows(*right), (std::vector<std::vector<TColor>>{{D, A}, {E, B}, {F, C}}));

    auto left = SixPixels();
    RotateLeft(left.get());
    EXPECT_EQ(Rows(*left), (std::vector<std::vector<TColor>>{{C, F}, {B, E}, {A, D}}));

    for (TBitmap* b : {right.get(), left.get()}) {
        EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_FALSE(b->Transparent());
        // The bottom-left colour before turning, now fixed.
        EXPECT_EQ(b->TransparentMode(), TTransparentMode::tmFixed);
        // After turning, the bottom-left pixel is F in one bitmap and A in the other. D can
        // therefore come out just when the automatic colour is read before the pixels move and
        // then fixed.
        EXPECT_EQ(b->TransparentColor(), D);
    }
}

TEST(Rotation, KeepsAFixedTransparentColourAndTheFourthByte)
{
    auto b = RandomBitmap(7, 5, TPixelFormat::pf32bit, 3);
    b->SetTransparentColor(0x123456);
    QImage before = b->Image().copy();
    // A turn left followed by one right must cancel out, which leaves the picture to be compared
    // with the copy taken before.
    RotateLeft(b.get());
    EXPECT_EQ(b->TransparentColor(), 0x123456);
    RotateRight(b.get());
    EXPECT_EQ(b->Image(), before);
}

// Odd sizes that exercise the vector blocks, their edges and the two-thread split.
TEST(Rotation, MatchesThePixelMappingAtLargeOddSizes)
{
    for (auto [w, h] : {std::pair{1031, 517}, std::pair{5, 9}, std::pair{1, 1}, std::pair{64, 3}}) {
        auto src = RandomBitmap(w, h, TPixelFormat::pf32bit, unsigned(w * 31 + h));
        const QImage in = src->Image().copy();
        // Both directions start from their own copy, as the functions replace the bitmap they are
        // given.
        auto right = std::make_unique<TBitmap>(*src);
        auto left = std::make_unique<TBitmap>(*src);
        RotateRight(right.get());
        RotateLeft(left.get());
        ASSERT_EQ(right->Width(), h);
        ASSERT_EQ(right->Height(), w);
        ASSERT_EQ(left->Width(), h);
        ASSERT_EQ(left->Height(), w);
        const QImage& r = right->Image();
        const QImage& l = left->Image();
        // Mismatches are counted and reported once; a broken 1031 x 517 case would otherwise print
        // a message for up to half a million pixels.
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            const uint32_t* s = reinterpret_cast<const uint32_t*>(in.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                // Source pixel (x, y) lands at (h - 1 - y, x) after a right turn and at (y, w - 1
                // - x) after a left one. For a 3 x 2 picture, (0, 0) goes to (1, 0) and to (0, 2).
                // Whole 32-bit words are compared, so the fourth byte has to move with its colour.
                wrong += reinterpret_cast<const uint32_t*>(r.constScanLine(x))[h - 1 - y] != s[x];
                wrong += reinterpret_cast<const uint32_t*>(l.constScanLine(w - 1 - x))[y] != s[x];
            }
        }
        EXPECT_EQ(wrong, 0) << w << "x" << h;

        // Three more turns after the one already checked make a full circle.
        for (int i = 0; i < 3; ++i)
            RotateRight(right.get());
        EXPECT_EQ(right->Image(), in) << "four turns right, " << w << "x" << h;
        for (int i = 0; i < 3; ++i)
            RotateLeft(left.get());
        EXPECT_EQ(left->Image(), in) << "four turns left, " << w << "x" << h;
    }
}

TEST(Rotation, TwentyFourBitSourceBecomesThirtyTwoBit)
{
    // At 33 pixels a row holds 99 colour bytes, which is no multiple of four, so a turn that
    // mistook row padding for pixels would show.
    auto b = RandomBitmap(33, 17, TPixelFormat::pf24bit, 9);
    auto ref = std::make_unique<TBitmap>(*b);
    RotateRight(b.get());
    ASSERT_EQ(b->PixelFormat(), TPixelFormat::pf32bit);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            ASSERT_EQ(b->Pixel(16 - y, x), ref->Pixel(x, y));
}

TEST(RotateGraphicRight, TurnCountsAndKinds)
{
    auto b = SixPixels();
    // The argument is one less than the number of quarter turns to the right: 0 turns once, 1
    // gives a half turn and -1 leaves the picture as it was.
    RotateGraphicRight(b.get(), 0);
    EXPECT_EQ(Rows(*b), (std::vector<std::vector<TColor>>{{D, A}, {E, B}, {F, C}}));
    b = SixPixels();
    RotateGraphicRight(b.get(), 1);
    EXPECT_EQ(Rows(*b), (std::vector<std::vector<TColor>>{{F, E, D}, {C, B, A}}));
    b = SixPixels();
    RotateGraphicRight(b.get(), -1);
    EXPECT_EQ(Rows(*b), (std::vector<std::vector<TColor>>{{A, B, C}, {D, E, F}}));
}

TEST(FitSize, Table)
{
    // The side named by the mode gets the value and the other follows in proportion, rounded to
    // nearest: 800 x 600 at height 400 gives 533.3, so 533, and 3 pixels at 150 percent give 4.5,
    // so 5. A thin picture may end with a side of 0.
    const struct {
        int w, h;
        uint8_t mode;
        int value;
        TRect expected;
    } cases[] = {
        {800, 600, FitByHeight, 400, Rect(0, 0, 533, 400)},
        {800, 600, FitByWidth, 400, Rect(0, 0, 400, 300)},
        {800, 600, FitLongerSide, 400, Rect(0, 0, 400, 300)},
        {600, 800, FitLongerSide, 400, Rect(0, 0, 300, 400)},
        {500, 500, FitLongerSide, 333, Rect(0, 0, 333, 333)},
        {3, 3, FitPercent, 150, Rect(0, 0, 5, 5)},
        {3, 1, FitByWidth, 1, Rect(0, 0, 1, 0)},     // 1/3 rounds down
        {3, 2, FitByWidth, 3, Rect(0, 0, 3, 2)},
        {2, 1, FitByHeight, 3, Rect(0, 0, 6, 3)},
        {5, 3, FitByWidth, 3, Rect(0, 0, 3, 2)},     // 1.8 rounds up
        {640, 480, 7, 100, Rect(1, 2, 3, 4)},        // unknown mode: untouched
    };
    for (const auto& c : cases) {
        auto b = NewSizedBitmap(c.w, c.h, clNone);
        // The starting rectangle is unlike the wanted results, so the known modes must set all
        // four edges, and the unknown mode shows by its unchanged values that nothing was written.
        TRect r = Rect(1, 2, 3, 4);
        FitSize(b.get(), c.mode, c.value, r);
        EXPECT_EQ(r, c.expected) << c.w << "x" << c.h << " mode " << int(c.mode) << " value " << c.value;
    }
}

TEST(NewBitmap, GrowthColoursAndFormats)
{
    // clNone stands for no fill colour at all, so later growth falls back to white; a real colour
    // stays with the bitmap and is used whenever it grows.
    auto plain = NewBitmap(clNone);
    EXPECT_TRUE(plain->Empty());
    EXPECT_EQ(plain->PixelFormat(), TPixelFormat::pf24bit);
    plain->SetSize(10, 10);
    EXPECT_EQ(plain->Pixel(0, 0), clWhite);
    EXPECT_EQ(plain->Pixel(9, 9), clWhite);

    auto red = NewBitmap(kRed);
    red->SetSize(10, 10);
    EXPECT_EQ(red->Pixel(0, 0), kRed);
    EXPECT_EQ(red->Pixel(9, 9), kRed);

    auto sized = NewSizedBitmap(4, 3, kBlue);
    EXPECT_EQ(sized->Width(), 4);
    EXPECT_EQ(sized->Height(), 3);
    EXPECT_EQ(sized->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(sized->Pixel(3, 2), kBlue);
    sized->SetSize(6, 3);
    EXPECT_EQ(sized->Pixel(5, 0), kBlue) << "growth after FillBitmap uses its colour";

    TRect r = Rect(7, 7, 7, 7);
    // A null bitmap leaves the rectangle alone and does not clear it.
    BitmapRect(nullptr, r);
    EXPECT_EQ(r, Rect(7, 7, 7, 7));
    BitmapRect(sized.get(), r);
    EXPECT_EQ(r, Rect(0, 0, 6, 3));
}

TEST(NewFramedBitmap, FillAndFrame)
{
    auto framed = NewFramedBitmap(5, 4, kRed, kBlue, 1);
    EXPECT_EQ(framed->PixelFormat(), TPixelFormat::pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            // With a frame one pixel wide, 5 x 4 leaves an interior of 3 x 2 in the fill colour.
            bool edge = x == 0 || y == 0 || x == 4 || y == 3;
            EXPECT_EQ(framed->Pixel(x, y), edge ? kBlue : kRed) << x << "," << y;
        }
    // The rectangle counts by its extent, not its position: 10 to 13 and 20 to 22 make 3 x 2.
    auto filled = NewFilledBitmap(Rect(10, 20, 13, 22), clWhite);
    EXPECT_EQ(filled->Width(), 3);
    EXPECT_EQ(filled->Height(), 2);
    EXPECT_EQ(filled->Pixel(0, 0), clWhite);
    EXPECT_EQ(filled->Pixel(2, 1), clWhite);
}

TEST(ClientRectToScreen, MapsBothCorners)
{
    EXPECT_EQ(ClientRectToScreen(QPoint(100, 50), Rect(0, 0, 30, 20)), Rect(100, 50, 130, 70));
    auto mirror = [](const QPoint& p) { return QPoint(1000 - p.x(), p.y() * 2); };
    // Each corner is mapped on its own and the result is not put in order, so under a mirrored
    // mapping left, 999, ends up greater than right, 997.
    EXPECT_EQ(ClientRectToScreen(mirror, Rect(1, 2, 3, 4)), Rect(999, 4, 997, 8));
}

TEST(GraphicToBitmap, DrawsOnWhiteAtTheGraphicsSize)
{
    EXPECT_EQ(GraphicToBitmap(nullptr, true), nullptr);
    // A 32-bit picture with a real alpha channel stands for a PNG with transparent parts.
    TBitmap alpha;
    alpha.SetPixelFormat(TPixelFormat::pf32bit);
    alpha.SetSize(10, 20);
    // Declares the fourth byte to be transparency; the left half relies on this to be clear.
    alpha.SetAlphaDefined(true);
    for (int y = 0; y < 20; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(alpha.ScanLine(y));
        // The clear half has black colour bytes, so a conversion that ignored alpha would leave
        // black at (0, 19) where white is expected.
        for (int x = 0; x < 10; ++x)
            row[x] = x >= 5 ? qRgba(0, 0, 255, 255) : qRgba(0, 0, 0, 0);
    }
    alpha.SetTransparent(true);
    auto b = GraphicToBitmap(&alpha, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width(), 10);
    EXPECT_EQ(b->Height(), 20);
    EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(b->Pixel(9, 0), kBlue);
    EXPECT_EQ(b->Pixel(0, 19), clWhite);
    EXPECT_TRUE(b->Transparent());
    EXPECT_EQ(b->TransparentMode(), TTransparentMode::tmAuto);

    auto blank = GraphicToBitmap(&alpha, false);
    EXPECT_EQ(blank->Pixel(0, 0), clWhite);
    EXPECT_FALSE(blank->Transparent());
}

namespace {
QImage testRender(const TGraphic& g)
{
    // The surface starts fully transparent, so a see-through part of the graphic stays visible as
    // alpha below 255 and is not hidden by a background colour.
    QImage out(g.Width(), g.Height(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    g.Draw(p, QRectF(0, 0, g.Width(), g.Height()));
    return out;
}

// An ICO file with one 32-bit image of size x size: a red square on transparent; with
// padded, every pixel is red with a zero fourth byte and the AND mask is left out.
QByteArray IconFile(int size, bool padded = false)
{
    QByteArray dib;
    auto put32 = [](QByteArray& a, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            a.append(char((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [](QByteArray& a, uint16_t v) {
        a.append(char(v & 0xFF));
        a.append(char(v >> 8));
    };
    put32(dib, 40);
    put32(dib, uint32_t(size));
    // An icon's bitmap header gives twice the height, as it counts the colour rows and the mask
    // rows together: 32 for a 16-pixel icon. This stays so even when padded leaves the mask out.
    put32(dib, uint32_t(size * 2));
    put16(dib, 1);
    put16(dib, 32);
    for (int i = 0; i < 6; ++i)
        put32(dib, 0);
    // Rows are stored bottom-up.
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            bool inside = x >= size / 4 && x < size * 3 / 4 && y >= size / 4 && y < size * 3 / 4;
            // Written little-endian, 0xFFFF0000 becomes the bytes 00 00 FF FF: blue, green, red,
            // then the fourth byte as opaque alpha. The padded value differs just in that last
            // byte, which is 0.
            put32(dib, padded ? 0x00FF0000u : inside ? 0xFFFF0000u : 0x00000000u);
        }
    // Mask rows hold one bit per pixel, padded to four bytes: 4 bytes for 16 pixels, 8 for 48. All
    // bits are 0, which masks nothing out.
    const int maskRow = ((size + 31) / 32) * 4;
    for (int y = 0; y < size && !padded; ++y)
        for (int i = 0; i < maskRow; ++i) {
            dib.append(char(0));
        }
    QByteArray file;
    put16(file, 0);
    put16(file, 1);
    put16(file, 1);
    // One byte cannot hold 256, so the icon format writes that size as 0.
    file.append(char(size >= 256 ? 0 : size));
    file.append(char(size >= 256 ? 0 : size));
    file.append(char(0));
    file.append(char(0));
    put16(file, 1);
    put16(file, 32);
    put32(file, uint32_t(dib.size()));
    // The image follows the 6-byte file header and the single 16-byte directory entry, so it
    // starts at byte 22.
    put32(file, 22);
    return file + dib;
}
} // namespace

TEST(GraphicToBitmap, IconsBecomeSixtyFourSquareWithWhiteTransparent)
{
    for (int size : {16, 48}) {
        TIcon icon;
        icon.LoadFromBytes(IconFile(size), "x.ico");
        ASSERT_FALSE(icon.Empty());
        auto b = GraphicToBitmap(&icon, true);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Width(), 64);
        EXPECT_EQ(b->Height(), 64);
        EXPECT_TRUE(b->Transparent());
        EXPECT_EQ(b->TransparentMode(), TTransparentMode::tmFixed);
        EXPECT_EQ(b->TransparentColor(), clWhite);
        EXPECT_EQ(b->Pixel(0, 0), clWhite) << "transparent parts of the icon stay white";
        // The red square covers the middle half of the icon, so the centre of the 64 x 64 bitmap
        // is red for both sizes.
        EXPECT_EQ(b->Pixel(32, 32), kRed);
    }
}

TEST(RotateGraphicRight, AnIconCannotTakeTheBitmapBack)
{
    TIcon icon;
    icon.LoadFromBytes(IconFile(16), "x.ico");
    const int width = icon.Width();
    // Size and drawn pixels are recorded before the attempt, since a refused assignment must leave
    // the icon exactly as it was.
    const QImage before = testRender(icon);
    try {
        RotateGraphicRight(&icon, 0);
        FAIL() << "an icon took a bitmap";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TBitmap to a TIcon");
    }
    EXPECT_EQ(icon.Width(), width);
    EXPECT_EQ(testRender(icon), before);
}

namespace {

// A 3 x 2 true-colour TGA of 32 bits whose descriptor gives no alpha bits, the fourth
// byte zero as older tools leave it.
QByteArray PaddedTarga(const TColor (&colours)[6])
{
    // The rest of the 18-byte header stays zero: no identification text, no colour map, and zero
    // high bytes for width and height.
    QByteArray tga(18, '\0');
    tga[2] = 2;
    tga[12] = 3;
    tga[14] = 2;
    tga[16] = 32;
    tga[17] = 0x20; // top-left origin, no alpha bits
    for (TColor c : colours) {
        // TColor has blue in bits 16 to 23 and TGA stores blue first, so C, 0xC30000, is written
        // as C3 00 00 00.
        const char px[4] = {char((c >> 16) & 0xFF), char((c >> 8) & 0xFF), char(c & 0xFF), 0};
        tga.append(px, 4);
    }
    return tga;
}

// A 3 x 2 RGB Photoshop file without layers, so no channel is marked as transparency;
// with a fourth channel of zeros beside the colour ones when extra is set.
QByteArray PlainPsd(const TColor (&colours)[6], bool extra)
{
    QByteArray psd("8BPS");
    // Photoshop files are big-endian, so the high byte goes first, unlike in the icon and TGA
    // builders.
    auto put16 = [&](int v) { psd.append(char(v >> 8)).append(char(v & 0xFF)); };
    auto put32 = [&](uint32_t v) { put16(int(v >> 16)); put16(int(v & 0xFFFF)); };
    put16(1);
    psd.append(QByteArray(6, '\0'));
    put16(extra ? 4 : 3);
    put32(2); // height
    put32(3); // width
    put16(8);
    put16(3); // RGB
    // Three zero lengths in a row: colour mode data, image resources, and layer and mask
    // information are all empty, and the picture data follows directly.
    put32(0);
    put32(0);
    put32(0);
    put16(0); // raw
    // The channels are stored as whole planes, red, then green, then blue. A shift of 0 picks red
    // from a TColor, so A, 0x0000A1, puts A1 in the first plane.
    for (int shift : {0, 8, 16})
        for (TColor c : colours)
            psd.append(char((c >> shift) & 0xFF));
    // One zero for each of the six pixels. Read as alpha, this plane would make the whole picture
    // vanish.
    if (extra)
        psd.append(QByteArray(6, '\0'));
    return psd;
}

} // namespace

TEST(ThirtyTwoBitSources, DrawOpaqueWithoutAnAlphaChannel)
{
    // Pictures whose fourth byte, or extra channel, is not transparency must draw as their
    // colours on any surface, as they convert.
    const TColor colours[6] = {A, B, C, D, E, F};
    TTargaGraphic targa;
    targa.LoadFromBytes(PaddedTarga(colours), "x.tga");
    TPSDGraphic psd3, psd4;
    psd3.LoadFromBytes(PlainPsd(colours, false), "x.psd");
    psd4.LoadFromBytes(PlainPsd(colours, true), "x.psd");
    TIcon icon;
    icon.LoadFromBytes(IconFile(16, true), "x.ico");
    const struct {
        const char* name;
        const TGraphic* graphic;
        bool sixPixels;
    } cases[] = {{"TGA, no alpha bits", &targa, true},
                 {"PSD, three channels", &psd3, true},
                 {"PSD, an extra channel not marked as transparency", &psd4, true},
                 {"icon, 32 bits without a mask", &icon, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.graphic->Empty());
        const QImage drawn = testRender(*c.graphic);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb p = drawn.pixel(x, y);
                // Opacity is asserted first: the colour of a see-through pixel would say little
                // about how the graphic looks on a real surface.
                ASSERT_EQ(qAlpha(p), 255) << "see-through at " << x << "," << y;
                const TColor want = c.sixPixels ? colours[y * 3 + x] : kRed;
                // Red, green and blue are repacked with red lowest, to compare the drawn QRgb with
                // a TColor.
                EXPECT_EQ(TColor(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16), want) << x << "," << y;
            }
    }
}

TEST(RotateGraphicRight, OneFrameGifAndMetafileKeepTheirKind)
{
    // The six colours as 8 x 8 blocks: a GIF of them (all in its palette, so without
    // dithering error) and a metafile holding the bitmap turn once clockwise like a bitmap.
    const TColor c[2][3] = {{A, B, C}, {D, E, F}};
    auto blocks = MakeBitmap(24, 16, [&](int x, int y) { return c[y / 8][x / 8]; });
    auto gif = BitmapToGIF(blocks.get());
    ASSERT_EQ(gif->FrameCount(), 1);
    auto emf = GraphicToEnhancedMetafile(blocks.get());
    const TColor turned[3][2] = {{D, A}, {E, B}, {F, C}};
    for (TGraphic* g : std::initializer_list<TGraphic*>{gif.get(), emf.get()}) {
        SCOPED_TRACE(g->ClassName().toStdString());
        // The class is remembered because a turn goes through a bitmap, and the result must be put
        // back in the graphic's own kind.
        const TGraphicClass kind = g->ClassType();
        RotateGraphicRight(g, 0);
        EXPECT_EQ(g->ClassType(), kind);
        EXPECT_EQ(g->Width(), 16);
        EXPECT_EQ(g->Height(), 24);
        auto b = GraphicToBitmap(g, true);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 2; ++col) {
                // Sampled at the centre of each 8 x 8 block, at 4, 12 and 20, away from the edges
                // where drawing a metafile may blend neighbours.
                const TColor got = b->Pixel(col * 8 + 4, row * 8 + 4), want = turned[row][col];
                for (int shift : {0, 8, 16})
                    EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 1)
                        << "block " << col << "," << row;
            }
    }
    EXPECT_EQ(gif->FrameCount(), 1);
}

TEST(GraphicToBitmap, RealPicturesOfEachKindDrawnOnWhite)
{
    // The reference decode laid on white is what the bitmap must hold. Each shared file
    // has a generated one of the same kind, used without the shared set.
    const struct {
        const char* file;
        const char* generated;
        int tolerance; // largest channel difference
        double meanTolerance;
    } cases[] = {
        {"png/image-png/basn2c08.png", "png/kinds/rgb8.png", 0, 0},
        {"png/image-png/basn6a08.png", "png/kinds/rgba8.png", 1, 0.5}, // alpha blended onto white
        {"gif/dotnet-runtime-assets/nature24bits.gif", "gif/kinds/plain.gif", 0, 0},
        {"gif/pillow/transparent.gif", "gif/kinds/dispose-background.gif", 0, 0},
        {"jpeg/pillow/hopper.jpg", "jpeg/kinds/photo-rgb.jpg", 6, 1.0},
        {"jpeg/pillow/hopper_gray.jpg", "jpeg/kinds/photo-grey.jpg", 6, 1.0},
        // Another renderer's anti-aliasing, at its own scale: only shape edges differ.
        {"metafile/pillow/drawing.emf", "metafile/kinds/drawing.emf", 255, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = testsupport::HaveSamplePictures() ? c.file : c.generated;
        // The first folder of the path doubles as the manifest's format name: "png/kinds/rgb8.png"
        // looks among the "png" rows. The list is kept in a variable because the iterator found
        // next points into it.
        const auto rows = testsupport::ManifestRows(file.section('/', 0, 0));
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.path == file; });
        ASSERT_NE(row, rows.end());
        // The class is chosen from the file, so the test also covers the way from a picture on
        // disk to its reader.
        const TGraphicClass kind = GraphicClassForFile(row->FullPath());
        ASSERT_TRUE(kind);
        auto graphic = kind->create();
        graphic->LoadFromFile(row->FullPath());
        auto b = GraphicToBitmap(graphic.get(), true);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf24bit);
        // A PNG without a listed reference is its own: Qt's reader decodes it.
        QImage ref(row->reference.isEmpty() ? row->FullPath() : row->ReferencePath());
        ASSERT_FALSE(ref.isNull());
        // The reference's decoder ignores PNG's gamma chunk; ours shows it converted.
        if (file.endsWith(".png")) {
            ref.convertTo(QImage::Format_ARGB32);
            colourprofile::ConvertToSrgb(ref, testsupport::PngGammaChromaProfile(testsupport::ReadWholeFile(row->FullPath())));
        }
        // Metafile references are rendered larger; averaged down to the picture's size.
        if (graphic->InheritsFrom(TMetafile::StaticClass()))
            ref = ref.scaled(b->Width(), b->Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // A fatal check, because the pixel loops below read both images at the same positions and
        // MaxChannelDifference would silently compare a common area.
        ASSERT_EQ(QSize(b->Width(), b->Height()), ref.size());
        QImage onWhite(ref.size(), QImage::Format_RGB32);
        onWhite.fill(Qt::white);
        // The painter is a temporary that ends with this statement, so the drawing is finished
        // before onWhite is read.
        QPainter(&onWhite).drawImage(0, 0, ref.convertToFormat(QImage::Format_ARGB32));
        const QImage got = b->Image().convertToFormat(QImage::Format_RGB32);
        // This bounds the worst single channel, the mean below the picture as a whole. For the
        // metafile the limit is 255, which no difference can exceed, so there the mean alone
        // decides.
        EXPECT_LE(testsupport::MaxChannelDifference(got, onWhite), c.tolerance);
        double sum = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                const QRgb p = got.pixel(x, y), q = onWhite.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        EXPECT_LE(sum / (3.0 * got.width() * got.height()), c.meanTolerance);
    }
}

// ---- halftone ----

namespace {
// The exact area average of channel c (0 = blue) of the source over destination cell
// (i, j), from real-valued cell boundaries.
double ExactAverage(const TBitmap& src, int dstW, int dstH, int i, int j, int c)
{
    // The cell's edges are real numbers in source pixels. Going from 3 pixels to 2, cell 0 covers
    // 0 to 1.5: pixel 0 counts fully and pixel 1 by half.
    const double sx = double(src.Width()) / dstW, sy = double(src.Height()) / dstH;
    const double x0 = i * sx, x1 = (i + 1) * sx, y0 = j * sy, y1 = (j + 1) * sy;
    double sum = 0, area = 0;
    for (int y = int(std::floor(y0)); y < std::min<double>(src.Height(), std::ceil(y1)); ++y) {
        // Height of the strip that the source row and the cell share; rounding of the edges can
        // make it zero or less, and such a row adds nothing.
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        if (wy <= 0)
            continue;
        for (int x = int(std::floor(x0)); x < std::min<double>(src.Width(), std::ceil(x1)); ++x) {
            const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            if (wx <= 0)
                continue;
            const TColor p = src.Pixel(x, y);
            const int v = c == 0 ? (p >> 16) & 0xFF : c == 1 ? (p >> 8) & 0xFF : p & 0xFF;
            sum += wx * wy * v;
            area += wx * wy;
        }
    }
    // Dividing by the weights actually added up, not by the nominal cell size, keeps edge rounding
    // out of the mean. The source must not be empty, or the area would be 0.
    return sum / area;
}
} // namespace

TEST(HalftoneResample, EachPixelIsTheExactAreaAverage)
{
    // The cases shrink by uneven and whole ratios, enlarge, keep the size and use a single row, in
    // both 24 and 32 bits.
    const struct {
        int sw, sh, dw, dh;
        TPixelFormat f;
    } cases[] = {
        {37, 23, 10, 7, TPixelFormat::pf24bit},  {100, 50, 33, 17, TPixelFormat::pf24bit},
        {13, 11, 29, 31, TPixelFormat::pf24bit}, {6, 4, 4, 3, TPixelFormat::pf32bit},
        {64, 64, 16, 16, TPixelFormat::pf24bit}, {1201, 701, 379, 221, TPixelFormat::pf32bit},
        {9, 1, 2, 1, TPixelFormat::pf24bit},     {5, 7, 5, 7, TPixelFormat::pf24bit},
    };
    for (const auto& c : cases) {
        auto src = RandomBitmap(c.sw, c.sh, c.f, unsigned(c.sw + c.dw));
        auto b = std::make_unique<TBitmap>(*src);
        // Transparency is set beforehand so that the checks below can see it reset by the
        // resampling.
        b->SetTransparentColor(0x010203);
        b->SetTransparent(true);
        HalftoneResample(c.dw, c.dh, b.get());
        ASSERT_EQ(b->Width(), c.dw);
        ASSERT_EQ(b->Height(), c.dh);
        EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_FALSE(b->Transparent());
        EXPECT_EQ(b->TransparentMode(), TTransparentMode::tmAuto);
        // Big cases: a sample of rows keeps the reference affordable.
        const int step = c.dh > 100 ? 7 : 1;
        double worst = 0;
        for (int j = 0; j < c.dh; j += step)
            for (int i = 0; i < c.dw; ++i)
                for (int ch = 0; ch < 3; ++ch) {
                    const TColor p = b->Pixel(i, j);
                    const int got = ch == 0 ? (p >> 16) & 0xFF : ch == 1 ? (p >> 8) & 0xFF : p & 0xFF;
                    worst = std::max(worst, std::fabs(got - ExactAverage(*src, c.dw, c.dh, i, j, ch)));
                }
        // Rounded to nearest: never more than half a step from the exact mean.
        EXPECT_LE(worst, 0.5 + 1e-6) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(HalftoneResample, TiesRoundUp)
{
    // Two pixels 10 and 11 averaged: 10.5 becomes 11.
    auto b = MakeBitmap(2, 1, [](int x, int) { return x == 0 ? 0x0A0A0A : 0x0B0B0B; });
    HalftoneResample(1, 1, b.get());
    EXPECT_EQ(b->Pixel(0, 0), 0x0B0B0B);
}

TEST(HalftoneResample, EmptyTargetOrSource)
{
    auto b = RandomBitmap(8, 8, TPixelFormat::pf24bit, 1);
    // One side of 0 is enough to empty the bitmap, whatever the other is.
    HalftoneResample(0, 5, b.get());
    EXPECT_TRUE(b->Empty());
    auto e = NewBitmap(clNone);
    // An empty source still takes the target size, and its new pixels are white like those of any
    // growth without a fill colour.
    HalftoneResample(3, 2, e.get());
    EXPECT_EQ(e->Width(), 3);
    EXPECT_EQ(e->Pixel(2, 1), clWhite);
    HalftoneResample(3, 2, nullptr);
}

// ---- windowed filters ----

TEST(ResampleGraphic, WindowedFiltersKeepFlatColourAndSize)
{
    for (uint8_t filter = 0; filter <= 6; ++filter) {
        auto b = MakeBitmap(41, 23, [](int, int) { return 0x336699; });
        // Width shrinks from 41 to 17 while height grows from 23 to 50, so each filter works in
        // both directions. A flat colour survives just when the weights for each pixel add up to
        // one, at the borders as well.
        ResampleGraphic(b.get(), 17, 50, filter);
        ASSERT_EQ(b->Width(), 17) << int(filter);
        ASSERT_EQ(b->Height(), 50) << int(filter);
        int off = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 17; ++x)
                off += b->Pixel(x, y) != 0x336699;
        EXPECT_EQ(off, 0) << "filter " << int(filter);
    }
}

TEST(ResampleGraphic, BoxHalvingAveragesPairsAndLanczosStaysInRange)
{
    // The grey levels are 0, 30, 60 and so on. Pair i holds 60i and 60i + 30, whose mean is the
    // 60i + 15 expected below.
    auto ramp = MakeBitmap(8, 2, [](int x, int) { int v = x * 30; return TColor(v | (v << 8) | (v << 16)); });
    auto box = std::make_unique<TBitmap>(*ramp);
    ResampleGraphic(box.get(), 4, 1, BoxFilter);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(box->Pixel(i, 0) & 0xFF, 60 * i + 15) << i;

    // A hard edge makes Lanczos ring; values must still clamp to the byte range.
    auto edge = MakeBitmap(20, 4, [](int x, int) { return x < 10 ? clBlack : clWhite; });
    ResampleGraphic(edge.get(), 53, 4, Lanczos3Filter);
    EXPECT_EQ(edge->Pixel(0, 0), clBlack);
    EXPECT_EQ(edge->Pixel(52, 3), clWhite);
}

TEST(ResampleToRect, EmptyGraphicStaysUntouched)
{
    TBitmap empty;
    ResampleToRect(&empty, Rect(0, 0, 10, 10), HalftoneFilter);
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Width(), 0);

    auto b = RandomBitmap(30, 20, TPixelFormat::pf32bit, 5);
    // Again only the extent counts: 5 to 20 and 5 to 15 give 15 x 10.
    ResampleToRect(b.get(), Rect(5, 5, 20, 15), HalftoneFilter);
    EXPECT_EQ(b->Width(), 15);
    EXPECT_EQ(b->Height(), 10);
    EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf24bit);
}

// The screen's quick area average of a reduced decode: within two steps of the exact mean
// (weights in 256ths), for every ratio between 1 and 2, and nothing for other ratios.
TEST(ScreenDownscale, CloseToTheExactAreaAverageAndOnlyForRatiosUpToTwo)
{
    const struct {
        // The ratios run from exactly 1, in 3 x 3, to exactly 2, in 8 x 6 to 4 x 3, with odd sizes
        // just below 2 such as 641 to 321.
        int sw, sh, dw, dh;
    } cases[] = {{1500, 1000, 947, 631}, {7, 5, 4, 3}, {9, 9, 5, 5}, {3, 3, 3, 3}, {8, 6, 4, 3}, {641, 3, 321, 2}};
    for (const auto& c : cases) {
        auto src = RandomBitmap(c.sw, c.sh, TPixelFormat::pf24bit, unsigned(c.sw * 7 + c.dw));
        const QImage out = ScreenDownscale(src->Image(), c.dw, c.dh);
        // A refused request gives a null image, which stops here before its rows are read.
        ASSERT_EQ(out.size(), QSize(c.dw, c.dh)) << c.sw << "x" << c.sh;
        ASSERT_EQ(out.format(), QImage::Format_BGR888);
        const int step = c.dh > 100 ? 5 : 1;
        double worst = 0;
        for (int j = 0; j < c.dh; j += step)
            for (int i = 0; i < c.dw; ++i)
                for (int ch = 0; ch < 3; ++ch) {
                    const uchar* px = out.constScanLine(j) + 3 * i;
                    const int got = px[ch]; // B, G, R as ExactAverage counts channels
                    worst = std::max(worst, std::fabs(got - ExactAverage(*src, c.dw, c.dh, i, j, ch)));
                }
        EXPECT_LE(worst, 2.0) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
    const QImage big = RandomBitmap(100, 100, TPixelFormat::pf24bit, 5)->Image();
    EXPECT_TRUE(ScreenDownscale(big, 49, 60).isNull()); // more than halved
    EXPECT_TRUE(ScreenDownscale(big, 101, 100).isNull()); // enlarged
    // The ratio of 100 to 60 would be accepted; it is the four-byte format that is refused.
    EXPECT_TRUE(ScreenDownscale(big.convertToFormat(QImage::Format_ARGB32), 60, 60).isNull());
    // A source of 2 x 2 gives nothing although its ratio is 2, while 3 x 3 is accepted above.
    EXPECT_TRUE(ScreenDownscale(RandomBitmap(2, 2, TPixelFormat::pf24bit, 1)->Image(), 1, 1).isNull());
}

TEST(StretchToRect, AveragesOntoWhiteInTheGraphicsOwnKind)
{
    // Left half red, right half blue, halved: each side keeps its colour.
    QImage img(4, 2, QImage::Format_BGR888);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            img.setPixelColor(x, y, x < 2 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    TBitmap b;
    b.SetImage(img, TPixelFormat::pf24bit);
    StretchToRect(&b, Rect(10, 10, 12, 11));
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 1);
    EXPECT_EQ(b.Pixel(0, 0), TColor(0x0000FF));
    EXPECT_EQ(b.Pixel(1, 0), TColor(0xFF0000));
    // Red and blue squeezed into one pixel average; a transparent GIF shows white where clear.
    StretchToRect(&b, Rect(0, 0, 1, 1));
    // The mean of 255 and 0 is 127.5, which rounds up to 0x80 in both red and blue.
    EXPECT_EQ(b.Pixel(0, 0), TColor(0x800080));

    TGIFImage gif;
    QImage frame(2, 1, QImage::Format_BGR888);
    frame.setPixelColor(0, 0, Qt::black);
    frame.setPixelColor(1, 0, Qt::black);
    TBitmap opaque;
    opaque.SetImage(frame, TPixelFormat::pf24bit);
    gif.Assign(opaque);
    StretchToRect(&gif, Rect(0, 0, 4, 2));
    // The GIF takes the averaged picture back and stays a GIF, so the caller's pointer keeps its
    // class.
    ASSERT_TRUE(gif.InheritsFrom(TGIFImage::StaticClass()));
    EXPECT_EQ(gif.Width(), 4);
    EXPECT_EQ(gif.Height(), 2);

    // A rectangle without area leaves the picture as it is; an icon refuses the bitmap.
    TBitmap keep = opaque;
    // Left and right are both 5, so the width is 0 although the height is not, and nothing is
    // changed.
    StretchToRect(&keep, Rect(5, 5, 5, 9));
    EXPECT_EQ(keep.Width(), 2);
    StretchToRect(nullptr, Rect(0, 0, 3, 3));
    TIcon icon;
    icon.LoadFromBytes(IconFile(16), "x.ico");
    // The averaged result is a bitmap, which an icon cannot be assigned; the same exception type
    // comes from turning an icon.
    EXPECT_THROW(StretchToRect(&icon, Rect(0, 0, 3, 3)), EConvertError);
}
