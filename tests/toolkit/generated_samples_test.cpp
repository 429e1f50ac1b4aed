// Every reader on pictures our own generator makes in the build (tests/samples/
// make_samples.py), so a checkout without the shared sample set still decodes each
// format, compares it with another decoder's reference, and refuses damage cleanly.
#include "damagedcopies.h"
#include "testsupport.h"

#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/formats/formatlist.h"
#include "imaging/graphic.h"
#include "imaging/kindbyname.h"
#include "imaging/registry.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using Sample = testsupport::ManifestRow;

QString Corpus() { return testsupport::GeneratedSamplesDir(); }

QVector<Sample> ReadSamples() { return testsupport::ReadManifestOf(Corpus()); }

// Both programs' registries: each format's reader as the programs choose it.
std::unique_ptr<TGraphic> KindFor(const QString& path)
{
    TGraphicClass kind = KindForFileName(path).kind;
    return kind ? kind->create() : nullptr;
}

QImage Render(const TGraphic& g)
{
    QImage out(g.Width(), g.Height(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    g.Draw(p, QRectF(0, 0, g.Width(), g.Height()));
    return out;
}

// How far a decode may be from the reference: lossy and 16-bit samples round.
int Tolerance(const Sample& s)
{
    if (s.format == "jpeg")
        return s.notes.contains("CMYK") ? 12 : 2; // CMYK goes through a colour model too
    // Drawing goes through premultiplied pixels, which round the half-transparent pixels
    // lossy alpha leaves.
    if (s.notes.contains("lossy") && s.notes.contains("alpha"))
        return 1;
    return s.path.contains("16") ? 1 : 0;
}

class GeneratedSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "generated_samples_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
        FillRegistryForCapture();
    }
    void SetUp() override
    {
        samples = ReadSamples();
        if (samples.isEmpty())
            GTEST_SKIP() << "no generated pictures in " << GENERATED_SAMPLES_DIR
                         << ": make_samples.py needs ImageMagick (scripts/deps.sh test)";
    }
    QVector<Sample> samples;
};

TEST_F(GeneratedSamples, EachReaderDecodesItsSamplesLikeTheReference)
{
    QSet<const FormatDescriptor*> formats;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.path.toStdString());
        std::unique_ptr<TGraphic> g = KindFor(s.path);
        ASSERT_TRUE(g);
        formats << FormatOfKind(g->ClassType());
        if (s.expected == "must-fail") {
            EXPECT_THROW(g->LoadFromFile(Corpus() + "/" + s.path), std::exception);
            EXPECT_TRUE(g->Empty());
            continue;
        }
        ASSERT_NO_THROW(g->LoadFromFile(Corpus() + "/" + s.path));
        EXPECT_EQ(QSize(g->Width(), g->Height()), QSize(s.width, s.height));
        // Drawings are compared by their shapes in the metafile tests.
        if (s.reference.isEmpty() || s.format == "metafile")
            continue;
        QImage ref(Corpus() + "/" + s.reference);
        ASSERT_FALSE(ref.isNull()) << s.reference.toStdString();
        EXPECT_LE(testsupport::MaxChannelDifference(Render(*g), ref), Tolerance(s));
    }
    // Every format in the list has samples, but GED (no tool writes it) and the reader
    // that goes by content (it reads the others).
    for (const FormatDescriptor* format : PictureFormats()) {
        if (std::strcmp(format->name, "ged") != 0 && std::strcmp(format->name, "olegraphic") != 0) {
            EXPECT_TRUE(formats.contains(format)) << format->name;
        }
    }
}

TEST_F(GeneratedSamples, DamagedCopiesAreRefusedOrReadNeverCrash)
{
    testsupport::SmallPixelBudget budget;
    for (const Sample& s : samples) {
        if (s.expected != "ok")
            continue;
        SCOPED_TRACE(s.path.toStdString());
        QFile f(Corpus() + "/" + s.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        std::unique_ptr<TGraphic> g = KindFor(s.path);
        ASSERT_NO_THROW(g->LoadFromBytes(data, s.path));
        auto check = [&](const QByteArray& copy, int which) {
            const QSize before(g->Width(), g->Height());
            try {
                g->LoadFromBytes(copy, s.path);
                if (!g->Empty())
                    Render(*g);
            } catch (const std::exception& e) {
                // A refusal says why and leaves the picture read before.
                EXPECT_STRNE(e.what(), "") << which;
                EXPECT_EQ(QSize(g->Width(), g->Height()), before) << which;
            }
        };
        testsupport::ForEachTruncation(data, check);
        testsupport::ForEachCorruption(data, 30, check);
    }
}

} // namespace
