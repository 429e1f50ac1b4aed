#include "imaging/formats/pcd.h"
#include "imaging/formats/readerkit.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"

#include <QImage>
#include <QTransform>
#include <cmath>

GRAPHIC_CLASS_IMPL(TPCDGraphic, TGraphicExGraphic::StaticClass())

namespace {

constexpr int kWidth = 768, kHeight = 512;
constexpr qsizetype kSignatureAt = 0x800;
constexpr qsizetype kOrientationAt = 0x0E02;
constexpr qsizetype kBaseAt = 0x30000;
// Two luma rows of 768, then one row of each chroma channel at half resolution.
constexpr qsizetype kRowPairBytes = 2 * kWidth + kWidth;
constexpr qsizetype kBaseBytes = kRowPairBytes * (kHeight / 2);

// PhotoYCC to RGB tables: Y is scaled by 1.3584, C1 and C2 are offset by 156 and 137.
// Sums are in 1024ths; the clamp to 0..255 is a table too, indexed by the rounded sum
// offset by kClampOffset, so the pixel loop has no comparisons.
constexpr int kClampOffset = 1024, kClampSize = 3072;
struct YccTables {
    int luma[256];
    int c1b[256], c1g[256];
    int c2r[256], c2g[256];
    uchar clamp[kClampSize];
    YccTables()
    {
        for (int i = 0; i < 256; ++i) {
            const double c1 = 2.2179 * (i - 156), c2 = 1.8215 * (i - 137);
            luma[i] = int(std::lround(1.3584 * i * 1024));
            c1b[i] = int(std::lround(c1 * 1024));
            c1g[i] = int(std::lround(-0.194 * c1 * 1024));
            c2r[i] = int(std::lround(c2 * 1024));
            c2g[i] = int(std::lround(-0.509 * c2 * 1024));
        }
        for (int i = 0; i < kClampSize; ++i)
            clamp[i] = uchar(std::clamp(i - kClampOffset, 0, 255));
    }
    // Every sum of the tables lies within -346..566 once rounded: well inside.
    uchar Clamp(int v) const { return clamp[((v + 512) >> 10) + kClampOffset]; }
};

// One output row of 24-bit BGR from a luma row and the half-width chroma rows.
void YccToBgrRow(const YccTables& t, const uchar* luma, const uchar* c1, const uchar* c2, uchar* out)
{
    // Two pixels share one chroma pair.
    for (int x = 0; x < kWidth; x += 2) {
        const int a = c1[x >> 1], b = c2[x >> 1];
        const int blue = t.c1b[a], green = t.c1g[a] + t.c2g[b], red = t.c2r[b];
        for (int k = 0; k < 2; ++k) {
            const int l = t.luma[luma[x + k]];
            uchar* o = out + (x + k) * 3;
            o[0] = t.Clamp(l + blue);
            o[1] = t.Clamp(l + green);
            o[2] = t.Clamp(l + red);
        }
    }
}

} // namespace

void TPCDGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    if (data.size() < kSignatureAt + 7 || data.mid(kSignatureAt, 7) != "PCD_IPI")
        throw EInvalidGraphic(QStringLiteral("Not a Kodak Photo CD image pack"));
    if (data.size() < kBaseAt + kBaseBytes)
        throw EInvalidGraphic(QStringLiteral("Kodak Photo CD: the file is truncated before the end of its base image"));
    const int orientation = uchar(data[kOrientationAt]) & 3;

    static const YccTables t;
    CheckPixelBudget(kWidth, kHeight, 24);
    QImage img(kWidth, kHeight, QImage::Format_BGR888);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(kWidth).arg(kHeight));
    const auto* src = reinterpret_cast<const uchar*>(data.constData()) + kBaseAt;
    for (int pair = 0; pair < kHeight / 2; ++pair) {
        const uchar* block = src + pair * kRowPairBytes;
        const uchar* c1 = block + 2 * kWidth;
        const uchar* c2 = c1 + kWidth / 2;
        for (int half = 0; half < 2; ++half)
            YccToBgrRow(t, block + half * kWidth, c1, c2, img.scanLine(pair * 2 + half));
    }
    // The pack stores the scan as it lay; the orientation counts quarter turns
    // counter-clockwise that bring it upright.
    if (orientation != 0) {
        QTransform turn;
        turn.rotate(-90.0 * orientation);
        img = img.transformed(turn);
    }
    CopyBitmap(readerkit::MakeBitmap(img, TPixelFormat::pf24bit));
    SetTransparentFlag(false);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"pcd", &TPCDGraphic::StaticClass, 15},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/x-photo-cd", ".pcd", FormatDescriptor::kLauncher},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"pcd", &TPCDGraphic::StaticClass, "input.pcd"},
};
} // namespace

extern const FormatDescriptor kPcdFormat;
constinit const FormatDescriptor kPcdFormat = {
    .name = "pcd",
    .extension = "pcd",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
