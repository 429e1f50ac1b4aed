#include "imaging/errors.h"
#include "imaging/formats/pcx.h"

#include "readerchecks.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

using testsupport::MaxChannelDifference;

namespace {

TPCXGraphic ReadPcx(const QString& path)
{
    TPCXGraphic p;
    p.LoadFromFile(path);
    return p;
}


TBitmap Pattern(TPixelFormat f, int w, int h)
{
    TBitmap b;
    if (f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit) {
        const int n = f == TPixelFormat::pf1bit ? 2 : f == TPixelFormat::pf4bit ? 16 : 256;
        QVector<QRgb> table;
        for (int i = 0; i < n; ++i)
            table.append(qRgb((i * 97) & 0xFF, (i * 31 + 7) & 0xFF, 255 - i));
        QImage idx(w, h, f == TPixelFormat::pf1bit ? QImage::Format_Mono : QImage::Format_Indexed8);
        idx.fill(0);
        idx.setColorTable(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                idx.setPixel(x, y, uint(x < w / 2 ? n - 1 : (x + 3 * y) % n)); // a run of 0xFF-ish bytes
        b.SetImage(idx, f);
        return b;
    }
    QImage src(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.setPixel(x, y, x < w / 3 ? qRgb(250, 200, 193) : qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * y) & 0xFF));
    b.SetImage(src, f);
    return b;
}

QByteArray Written(const TGraphic& g)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    g.SaveToStream(buf);
    return buf.data();
}

} // namespace

TEST(PcxReader, SamplesAgainstReferences)
{
    EXPECT_GT(readerchecks::CheckManifestRows<TPCXGraphic>("pcx", 1), testsupport::HaveSamplePictures() ? 10 : 8);
}

TEST(PcxReader, PixelFormats)
{
    // Each shared file and the generated file of the same layout.
    const struct {
        const char* file;
        const char* kind;
        TPixelFormat format;
        int paletteSize;
        bool alpha;
    } cases[] = {
        {"kimageformats/mono.pcx", "mono", TPixelFormat::pf1bit, 2, false},
        {"kimageformats/CGA_FSD.pcx", "cga", TPixelFormat::pf4bit, 4, false},
        {"kimageformats/ICONDOC.pcx", "planes3", TPixelFormat::pf4bit, 8, false},
        {"kimageformats/16color.pcx", "planes4", TPixelFormat::pf4bit, 16, false},
        {"kimageformats/indexed4.pcx", "indexed4", TPixelFormat::pf4bit, 16, false},
        {"kimageformats/indexed8.pcx", "indexed8", TPixelFormat::pf8bit, 256, false},
        {"kimageformats/rgb.pcx", "rgb", TPixelFormat::pf24bit, 0, false},
        {"kimageformats/dice_rgba.pcx", "rgba", TPixelFormat::pf32bit, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SAMPLE_FILE(path, QString("pcx/") + c.file, QString("pcx/kinds/") + c.kind + ".pcx");
        TPCXGraphic p = ReadPcx(path);
        EXPECT_EQ(p.PixelFormat(), c.format);
        EXPECT_EQ(p.Palette().size(), c.paletteSize);
        EXPECT_EQ(p.AlphaDefined(), c.alpha);
    }
}

TEST(PcxReader, RefusesDamagedFilesWithoutCrashing)
{
    const std::pair<const char*, const char*> files[] = {{"kimageformats/16color.pcx", "planes4"}, {"kimageformats/indexed8.pcx", "indexed8"}, {"kimageformats/rgb.pcx", "rgb"}, {"pillow/odd_stride.pcx", "odd-stride"}};
    testsupport::SmallPixelBudget budget;
    for (const auto& [f, kind] : files) {
        SCOPED_TRACE(f);
        REQUIRE_SAMPLE_FILE(path, QString("pcx/") + f, QString("pcx/kinds/") + kind + ".pcx");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        TPCXGraphic whole;
        whole.LoadFromBytes(data);
        // Cutting the trailing palette of an 8-bit file leaves a readable greyscale file;
        // apart from that a cut copy is refused.
        testsupport::ForEachTruncation(data, [&](const QByteArray& cut, int len) {
            TPCXGraphic p;
            try {
                p.LoadFromBytes(cut);
                EXPECT_TRUE(whole.PixelFormat() == TPixelFormat::pf8bit && len >= data.size() - 769) << "length " << len;
                EXPECT_EQ(p.Width(), whole.Width());
            } catch (const EInvalidGraphic&) {
                EXPECT_TRUE(p.Empty());
            }
        });
        testsupport::ForEachCorruption(data, 300, [](const QByteArray& bad, int) {
            TPCXGraphic p;
            try {
                p.LoadFromBytes(bad);
            } catch (const Exception&) {
            }
        });
    }
}

TEST(PcxWriter, WritesPcxAndReadsItBack)
{
    const struct {
        TPixelFormat format;
        int planes;
        TPixelFormat readBack;
    } cases[] = {
        {TPixelFormat::pf1bit, 1, TPixelFormat::pf8bit},  {TPixelFormat::pf4bit, 1, TPixelFormat::pf8bit},
        {TPixelFormat::pf8bit, 1, TPixelFormat::pf8bit},  {TPixelFormat::pf15bit, 3, TPixelFormat::pf24bit},
        {TPixelFormat::pf16bit, 3, TPixelFormat::pf24bit}, {TPixelFormat::pf24bit, 3, TPixelFormat::pf24bit},
        {TPixelFormat::pf32bit, 3, TPixelFormat::pf24bit},
    };
    for (const auto& c : cases)
        for (int w : {1, 7, 200}) {
            SCOPED_TRACE(testing::Message() << "bits " << BitsPerPixel(c.format) << " width " << w);
            TBitmap b = Pattern(c.format, w, 5);
            TPCXGraphic pcx;
            pcx.Assign(b);
            const QByteArray bytes = Written(pcx);
            const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
            EXPECT_EQ(p[0], 0x0A);
            EXPECT_EQ(p[2], 1); // run-length encoded
            EXPECT_EQ(p[3], 8);
            EXPECT_EQ(p[65], c.planes);
            EXPECT_EQ(qFromLittleEndian<uint16_t>(p + 66) % 2, 0); // even line length
            TPCXGraphic back;
            back.LoadFromBytes(bytes);
            EXPECT_EQ(back.PixelFormat(), c.readBack);
            EXPECT_EQ(MaxChannelDifference(back.ToDisplayImage(), b.ToDisplayImage()), 0);
            if (c.format == TPixelFormat::pf8bit) {
                EXPECT_EQ(back.Palette(), b.Palette());
            }
        }
}

TEST(PcxWriter, OtherReadersAgree)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick convert not installed";
    QTemporaryDir dir;
    for (TPixelFormat f : {TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
        SCOPED_TRACE(BitsPerPixel(f));
        TPCXGraphic pcx;
        pcx.Assign(Pattern(f, 41, 13));
        const QString name = dir.filePath(QStringLiteral("p%1.pcx").arg(BitsPerPixel(f)));
        const QString png = dir.filePath(QStringLiteral("p%1.png").arg(BitsPerPixel(f)));
        pcx.SaveToFile(name);
        ASSERT_EQ(QProcess::execute(convert, {name, "PNG24:" + png}), 0);
        QImage other(png);
        ASSERT_EQ(other.size(), QSize(41, 13));
        EXPECT_EQ(MaxChannelDifference(other, pcx.ToDisplayImage()), 0);
    }
}

TEST(PcxGraphic, FailedReadKeepsThePicture)
{
    TPCXGraphic p;
    p.Assign(Pattern(TPixelFormat::pf24bit, 4, 4));
    QByteArray bad(128, '\0');
    bad[0] = 0x0A;
    EXPECT_THROW(p.LoadFromBytes(bad), EInvalidGraphic);
    EXPECT_EQ(p.Width(), 4);
}
