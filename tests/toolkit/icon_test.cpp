#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/icon.h"

#include "damagedcopies.h"
#include "testsupport.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>

using testsupport::MaxChannelDifference;

namespace {

// A shared icon, or when that set is absent the generated one of the same layout.
QString Sample(const char* shared, const char* kind)
{
    // The result is empty when no usable file is found, and the caller has to test for that before
    // loading.
    return testsupport::SampleFile(QString("ico/") + shared, QString("ico/kinds/") + kind + ".ico");
}

// Lets exceptions from LoadFromFile pass through, which the tests that expect a refusal rely on.
TIcon ReadIcon(const QString& path)
{
    TIcon i;
    i.LoadFromFile(path);
    return i;
}

} // namespace

TEST(IconReader, SamplesAtTheStandardSize)
{
    const auto rows = testsupport::ManifestRows("ico");
    // A missing or shortened manifest would otherwise let the loop pass after checking little or
    // nothing.
    ASSERT_GT(rows.size(), testsupport::HaveSamplePictures() ? 20 : 5);
    int compared = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        if (row.expected == "ok") {
            TIcon icon;
            ASSERT_NO_THROW(icon.LoadFromFile(row.FullPath()));
            EXPECT_EQ(icon.Width(), 32);
            EXPECT_EQ(icon.Height(), 32);
            EXPECT_TRUE(icon.Transparent());
            // The reference is the file's largest entry; it is our picture only when that
            // entry is the 32 x 32 one.
            QImage ref(row.ReferencePath());
            if (!ref.isNull() && ref.size() == QSize(32, 32) && icon.EntrySize() == QSize(32, 32)) {
                EXPECT_LE(MaxChannelDifference(icon.Image(), ref), 1);
                // Counts the rows whose pixels were really compared, since a row may lack a
                // reference or have one of another size.
                ++compared;
            }
        } else if (row.expected == "must-fail") {
            // Only EInvalidGraphic is accepted here; another exception type leaves the handler and
            // fails the test.
            try {
                ReadIcon(row.FullPath());
                ADD_FAILURE() << "read without error";
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(e.Message(), "Icon image is not valid");
            }
        } else {
            // For other expectations both outcomes are fine: the file may load or raise an
            // Exception, but nothing else may escape.
            try {
                ReadIcon(row.FullPath());
            } catch (const Exception&) {
            }
        }
    }
    // Without this floor the test could pass on sizes alone, with no picture ever held against its
    // reference.
    EXPECT_GE(compared, testsupport::HaveSamplePictures() ? 8 : 1);
}

TEST(IconReader, PicksTheEntryForTheStandardSize)
{
    const struct {
        const char* file;
        const char* kind;
        QSize entry;
        int bits;
    } cases[] = {
        // 16, 64, 24, 32 (8 bits), 64 x 32, 48, 256: the 32 x 32 entry.
        {"dotnet-runtime-assets/256x256_seven_entries_multiple_bits.ico", "seven-entries", {32, 32}, 8},
        // 32 x 32 at 4, 8 and 32 bits: the deepest.
        {"image-rs/multiple_entries_with_different_bit_depth.ico", "depths", {32, 32}, 32},
        {"dotnet-runtime-assets/48x48_multiple_entries_32bit.ico", "sizes-32bit", {32, 32}, 32},
        // No 32 x 32 entry: the nearest size, scaled.
        {"dotnet-runtime-assets/16x16_one_entry_4bit.ico", "small-4bit", {16, 16}, 4},
        {"dotnet-runtime-assets/256x256_one_entry_32bit.ico", "png-no-depth", {256, 256}, 32},
        {"dotnet-runtime-assets/10x16_one_entry_32bit.ico", "directory-differs", {11, 22}, 32},
        {"image-rs/lenient-bpp.ico", "png-no-depth", {256, 256}, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = Sample(c.file, c.kind);
        // The skip returns from the whole test, so cases after the first absent file are not run
        // either.
        if (path.isEmpty())
            GTEST_SKIP() << "no " << c.file << " nor a generated " << c.kind << ".ico";
        TIcon icon = ReadIcon(path);
        EXPECT_EQ(icon.EntrySize(), c.entry);
        EXPECT_EQ(icon.EntryBitCount(), c.bits);
        EXPECT_EQ(icon.Image().size(), QSize(32, 32));
    }
}

TEST(IconReader, EntryOfOtherProportionsShowsAtTheStandardSize)
{
    // A 48 x 32 entry (directory and entry header agree) shows squeezed to 32 x 32, as
    // every icon does; its own size stays known.
    const QString path = testsupport::GeneratedSamplesDir() + "/ico/kinds/wide-48x32.ico";
    if (!QFile::exists(path))
        GTEST_SKIP() << "no generated " << path.toStdString() << " (make_samples.py needs Pillow)";
    TIcon icon = ReadIcon(path);
    EXPECT_EQ(icon.EntrySize(), QSize(48, 32));
    EXPECT_EQ(QSize(icon.Width(), icon.Height()), QSize(32, 32));
    // The see-through disc at (12, 22) of the 48 x 32 entry lands at (8, 22).
    EXPECT_EQ(qAlpha(icon.Image().pixel(8, 22)), 0);
    // Column 24 corresponds to column 36 of the entry (24 * 48 / 32), outside the disc. Together
    // with the check before it, this shows that the width was squeezed and not cropped.
    EXPECT_EQ(qAlpha(icon.Image().pixel(24, 22)), 255);
}

TEST(IconReader, ScaledEntryLooksLikeItsReference)
{
    REQUIRE_SAMPLE_FILE(path, "ico/dotnet-runtime-assets/16x16_one_entry_4bit.ico", "ico/kinds/small-4bit.ico");
    TIcon icon = ReadIcon(path);
    // The two sample sets keep references differently: the shared one in a ref folder, the
    // generated one beside the icon with .ref.png added to its name.
    QImage ref(testsupport::HaveSamplePictures()
                   ? testsupport::SamplePicturesDir() + "/ico/dotnet-runtime-assets/ref/16x16_one_entry_4bit.ico.png"
                   : path + ".ref.png");
    // Enlarged pixel by pixel: every other pixel is the entry's own.
    QImage small = icon.Image().scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Halving 32 x 32 without smoothing takes one pixel from each 2 x 2 block. If enlarging only
    // repeated pixels, that gives back the 16 x 16 entry exactly, hence no tolerance.
    EXPECT_EQ(MaxChannelDifference(small, ref), 0);
}

TEST(IconReader, CursorAndBrokenDirectoriesAreRefused)
{
    // Builds the six-byte directory header: two zero bytes, then type and entry count as
    // little-endian 16-bit values. Type 1 is an icon, type 2 a cursor.
    auto header = [](int type, int count) {
        QByteArray d(6, '\0');
        qToLittleEndian<uint16_t>(uint16_t(type), d.data() + 2);
        qToLittleEndian<uint16_t>(uint16_t(count), d.data() + 4);
        return d;
    };
    // Header and one 16-byte entry make 22 bytes. The entry's size field, at byte 8, claims 1000
    // bytes and its offset field, at byte 12, says 22, so the data would begin just where the file
    // ends.
    QByteArray entryPastEnd = header(1, 1) + QByteArray(16, '\0');
    qToLittleEndian<uint32_t>(1000, entryPastEnd.data() + 6 + 8);
    qToLittleEndian<uint32_t>(22, entryPastEnd.data() + 6 + 12);
    // In order: no data, a cursor, an unknown type, type 0, an icon with no entries, two entries
    // announced with room for one, and data past the end.
    const QByteArray cases[] = {QByteArray(), header(2, 1) + QByteArray(16, '\0'), header(3, 0), header(0, 1),
                                header(1, 0), header(1, 2) + QByteArray(16, '\0'), entryPastEnd};
    for (const QByteArray& c : cases) {
        TIcon icon;
        try {
            icon.LoadFromBytes(c);
            ADD_FAILURE() << "read without error: " << c.toHex().constData();
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "Icon image is not valid");
        }
        // A refused load must leave no partial picture behind.
        EXPECT_TRUE(icon.Empty());
    }
}

TEST(IconReader, RefusesDamagedFilesWithoutCrashing)
{
    const std::pair<const char*, const char*> files[] = {{"image-rs/bmp-24bpp-mask.ico", "rgb24-mask"},
                                                         {"image-rs/png-32bpp-alpha.ico", "png32"},
                                                         {"image-rs/smile.ico", "depths"},
                                                         {"dotnet-runtime-assets/256x256_seven_entries_multiple_bits.ico", "seven-entries"}};
    testsupport::SmallPixelBudget budget;
    for (const auto& [f, kind] : files) {
        SCOPED_TRACE(f);
        REQUIRE_SAMPLE_FILE(path, QString("ico/") + f, QString("ico/kinds/") + kind + ".ico");
        const QByteArray data = testsupport::ReadWholeFile(path);
        ASSERT_FALSE(data.isEmpty());
        // Each shortened copy must be refused with this one exception type, even when the cut
        // falls late in the file.
        testsupport::ForEachTruncation(data, [](const QByteArray& cut, int len) {
            TIcon icon;
            EXPECT_THROW(icon.LoadFromBytes(cut), EInvalidGraphic) << "length " << len;
        });
        // A changed byte may still leave a readable icon, so success is allowed here, unlike for
        // the truncated copies.
        testsupport::ForEachCorruption(data, 300, [](const QByteArray& bad, int) {
            TIcon icon;
            try {
                icon.LoadFromBytes(bad);
            } catch (const Exception&) {
            }
        });
    }
}

TEST(IconGraphic, DrawsWithTransparency)
{
    for (const auto& [f, kind] : {std::pair{"image-rs/bmp-24bpp-mask.ico", "rgb24-mask"},
                                  std::pair{"image-rs/bmp-32bpp-alpha.ico", "rgba32"}}) {
        SCOPED_TRACE(f);
        REQUIRE_SAMPLE_FILE(path, QString("ico/") + f, QString("ico/kinds/") + kind + ".ico");
        TIcon icon = ReadIcon(path);
        int clear = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                clear += qAlpha(icon.Image().pixel(x, y)) == 0;
        // With no clear pixels the lower bound on the background below would prove nothing.
        ASSERT_GT(clear, 0);
        QImage canvas(64, 64, QImage::Format_RGB32);
        // The fill is an unusual colour, so a canvas pixel that still has it after drawing counts
        // as untouched.
        canvas.fill(qRgb(1, 2, 3));
        {
            // The inner block ends the painter before the canvas pixels are read.
            QPainter p(&canvas);
            icon.Draw(p, QRectF(0, 0, 64, 64));
        }
        // Doubling the size turns each icon pixel into 2 x 2 canvas pixels: 100 clear ones leave
        // about 400 untouched. The bound of 200 allows for blended edges, and the upper bound
        // shows that something was drawn.
        int background = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                background += canvas.pixel(x, y) == qRgb(1, 2, 3);
        // Roughly the see-through pixels, four canvas pixels each.
        EXPECT_GT(background, clear * 2);
        EXPECT_LT(background, 64 * 64);
    }
}

TEST(IconGraphic, WritesIconAndReadsItBack)
{
    QTemporaryDir dir;
    REQUIRE_SAMPLE_FILE(source, "ico/dotnet-runtime-assets/256x256_seven_entries_multiple_bits.ico",
                        "ico/kinds/seven-entries.ico");
    TIcon icon = ReadIcon(source);
    const QString name = dir.filePath("copy.ico");
    icon.SaveToFile(name);
    EXPECT_EQ(testsupport::ReadWholeFile(name), testsupport::ReadWholeFile(source)); // every entry kept
    TIcon back = ReadIcon(name);
    EXPECT_EQ(back.Image(), icon.Image());
    TIcon copy;
    copy.Assign(icon);
    EXPECT_EQ(copy.Image(), icon.Image());
    // Saving an icon that holds nothing must fail before a file is left on disk.
    EXPECT_THROW(TIcon().SaveToFile(dir.filePath("empty.ico")), EInvalidGraphic);
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.ico")));
}

TEST(IconGraphic, RefusesConversionWithBitmaps)
{
    REQUIRE_SAMPLE_FILE(path, "ico/image-rs/smile.ico", "ico/kinds/depths.ico");
    TIcon icon = ReadIcon(path);
    TBitmap bitmap;
    bitmap.SetImage(QImage(4, 4, QImage::Format_RGB32), TPixelFormat::pf24bit);
    try {
        bitmap.Assign(icon);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TIcon to a TBitmap");
    }
    try {
        icon.Assign(bitmap);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TBitmap to a TIcon");
    }
    // The refused assignment must not have disturbed the icon already loaded.
    EXPECT_EQ(icon.Width(), 32);
}
