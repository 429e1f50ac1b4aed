// The format list against what is kept outside the code: the launcher entries' MIME
// types, the reader harnesses' list, and both programs' registries.
#include "imaging/filetypes.h"
#include "imaging/formats/formatlist.h"
#include "imaging/kindbyname.h"
#include "imaging/registry.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString SourceFile(const QString& path) { return QStringLiteral(TEST_FIXTURES_DIR "/../../") + path; }

QStringList Lines(const QString& path)
{
    QFile f(SourceFile(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n');
}

// Every extension the format names for reading.
QStringList ReadExtensions(const FormatDescriptor& format)
{
    QStringList all = FormatExtensions(format.fixed.extensions);
    for (const auto& row : format.general)
        all << FormatExtensions(row.extensions);
    if (format.component.extensions)
        all << FormatExtensions(format.component.extensions);
    return all;
}

const char* const kPrograms[] = {"orvanecapture", "pavisk"};

} // namespace

TEST(FormatList, LauncherEntriesListTheMimeTypesOfTheList)
{
    const QString expected = QStringLiteral("MimeType=") + LauncherMimeTypes().join(';') + ';';
    for (const char* entry : {"packaging/org.orvane.OrvaneCapture.desktop", "packaging/org.orvane.ScreenVellisk.desktop"}) {
        SCOPED_TRACE(entry);
        const QStringList lines = Lines(entry).filter(QRegularExpression("^MimeType="));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first(), expected);
    }
}

// A type the launcher claims is one both programs open: its format has an extension that
// each program reads with one of the format's kinds.
TEST(FormatList, LauncherMimeTypesAgreeWithTheRegistries)
{
    for (const char* program : kPrograms) {
        FillRegistryForProgram(program);
        for (const FormatDescriptor* format : PictureFormats()) {
            bool claimed = false;
            for (const auto& mime : format->mimeTypes)
                claimed = claimed || (mime.use & FormatDescriptor::kLauncher);
            if (!claimed)
                continue;
            SCOPED_TRACE(std::string(program) + " " + format->name);
            int read = 0;
            for (const QString& ext : ReadExtensions(*format)) {
                const TGraphicClass kind = KindForFileName("x." + ext).kind;
                EXPECT_EQ(kind ? FormatOfKind(kind) : nullptr, format) << ext.toStdString();
                read += kind != nullptr;
            }
            EXPECT_GT(read, 0);
        }
    }
    // Each clipboard type names an extension its format reads.
    for (const FormatDescriptor* format : PictureFormats())
        for (const auto& mime : format->mimeTypes)
            if (mime.use & FormatDescriptor::kClipboard) {
                const QString ext = QString::fromLatin1(mime.extension);
                EXPECT_TRUE(ext.startsWith('.')) << mime.type;
                // The anymap type names .pnm, which no table reads: such data are not pasted.
                if (ext != ".pnm") {
                    EXPECT_TRUE(ReadExtensions(*format).contains(ext.mid(1), Qt::CaseInsensitive)) << mime.type;
                }
            }
}

TEST(FormatList, ReaderHarnessesAreThoseOfReadersTxt)
{
    QStringList listed;
    for (const QString& line : Lines("tests/fuzz/readers.txt"))
        if (!line.isEmpty() && !line.startsWith('#'))
            listed << line.section(' ', 0, 0);
    ASSERT_FALSE(listed.isEmpty()) << "tests/fuzz/readers.txt not read";
    QStringList named;
    for (const FormatDescriptor* format : PictureFormats())
        for (const auto& harness : format->harnesses) {
            named << QString::fromLatin1(harness.name);
            // The harness reads its input under an extension the kind is registered by.
            const QString ext = ExtractFileExt(harness.fileName).mid(1);
            bool registered = GraphicClassForFile(harness.fileName) == harness.kind();
            for (const char* program : kPrograms) {
                FillRegistryForProgram(program);
                for (const RegistryEntry& entry : RegistryEntries())
                    registered = registered || (entry.extension == ext && entry.reader == harness.kind());
            }
            EXPECT_TRUE(registered) << harness.name;
            EXPECT_EQ(FindReaderHarness(harness.name), &harness) << harness.name << " named twice";
        }
    listed.sort();
    named.sort();
    EXPECT_EQ(listed, named);
}

TEST(FormatList, NamesAndUsualExtensions)
{
    QSet<QString> names;
    for (const FormatDescriptor* format : PictureFormats()) {
        SCOPED_TRACE(format->name);
        EXPECT_FALSE(names.contains(format->name));
        names << format->name;
        EXPECT_EQ(FindPictureFormat(format->name), format);
        // What is written under the usual extension opens again by that name as the format.
        if (format->writer.write) {
            EXPECT_EQ(FindWritableFormat(QStringLiteral(".") + format->extension), format);
            const TGraphicClass kind = GraphicClassForFile(QStringLiteral("x.") + format->extension);
            EXPECT_EQ(kind ? FormatOfKind(kind) : nullptr, format);
        }
    }
    EXPECT_EQ(FindPictureFormat("nosuchformat"), nullptr);
    EXPECT_EQ(FindWritableFormat(".tif"), nullptr); // read, written by its own kind only
    EXPECT_EQ(FindWritableFormat(".JPG"), nullptr); // lower case asked
}
