#pragma once
// Shared checks for the picture readers' tests: the sample manifest's rows, fixtures with
// an independent decoder's reference, damaged copies, refused files, and refused writing.
#include "imaging/bitmap.h"
#include "imaging/errors.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <span>

#include "damagedcopies.h"
#include "testsupport.h"

namespace readerchecks {

inline QString Fixture(const QString& name) { return QString::fromUtf8(TEST_FIXTURES_DIR) + "/" + name; }

// Decodes every manifest row with Kind: "ok" rows must decode at the listed size (and,
// with a tolerance of 0 or more, match their reference within it, and pass checkOk when
// given), "must-fail" rows must throw and leave the picture empty, "no-crash" rows may do
// either; a picture that decoded is not empty. Returns how many rows were seen.
template <class Kind>
int CheckManifestRows(const QVector<testsupport::ManifestRow>& rows, int tolerance = -1,
                      const std::function<void(const testsupport::ManifestRow&, const Kind&)>& checkOk = {})
{
    EXPECT_FALSE(rows.isEmpty());
    testsupport::SmallPixelBudget budget;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        Kind k;
        bool decoded = false;
        try {
            k.LoadFromFile(row.FullPath());
            decoded = true;
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().isEmpty());
            EXPECT_NE(row.expected, "ok") << e.what();
            EXPECT_TRUE(k.Empty());
        }
        if (row.expected == "must-fail") {
            EXPECT_FALSE(decoded);
        }
        if (decoded) {
            EXPECT_FALSE(k.Empty());
        }
        if (!decoded || row.expected != "ok")
            continue;
        if (row.width > 0) {
            EXPECT_EQ(k.Width(), row.width);
            EXPECT_EQ(k.Height(), row.height);
        }
        if (checkOk)
            checkOk(row, k);
        if (tolerance < 0 || row.reference.isEmpty())
            continue;
        QImage ref(row.ReferencePath());
        if (ref.isNull()) {
            // Only a reference Qt cannot read (TIFF, PGX) goes unchecked.
            EXPECT_FALSE(row.reference.endsWith(".png", Qt::CaseInsensitive)) << "unreadable reference";
            continue;
        }
        EXPECT_EQ(ref.size(), QSize(k.Width(), k.Height()));
        if (ref.size() == QSize(k.Width(), k.Height()))
            EXPECT_LE(testsupport::MaxChannelDifference(k.ToDisplayImage(), ref), tolerance);
    }
    return int(rows.size());
}

// The rows of one format folder.
template <class Kind>
int CheckManifestRows(const QString& format, int tolerance = -1,
                      const std::function<void(const testsupport::ManifestRow&, const Kind&)>& checkOk = {})
{
    SCOPED_TRACE(format.toStdString());
    return CheckManifestRows<Kind>(testsupport::ManifestRows(format), tolerance, checkOk);
}

// A fixture and the PNG an independent decoder made of it ("<name>.png" beside it).
template <class Kind>
void CheckFixture(const QString& name, TPixelFormat format, int tolerance)
{
    SCOPED_TRACE(name.toStdString());
    Kind k;
    ASSERT_NO_THROW(k.LoadFromFile(Fixture(name)));
    QImage ref(Fixture(name + ".png"));
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(QSize(k.Width(), k.Height()), ref.size());
    EXPECT_EQ(k.PixelFormat(), format);
    EXPECT_LE(testsupport::MaxChannelDifference(k.ToDisplayImage(), ref), tolerance);
}

// Truncated and corrupted copies: an error or a picture, never a crash; a failed read
// leaves the previously read picture in place.
template <class Kind>
void CheckDamagedCopies(const QByteArray& good, const QString& fileName = QString(), int corruptions = 300)
{
    testsupport::SmallPixelBudget budget;
    Kind k;
    k.LoadFromBytes(good, fileName);
    const int w = k.Width(), h = k.Height();
    const QImage before = k.Image();
    auto check = [&](const QByteArray& bytes, int) {
        Kind fresh;
        try {
            fresh.LoadFromBytes(bytes, fileName);
            EXPECT_GT(fresh.Width(), 0);
        } catch (const Exception&) {
        }
        try {
            k.LoadFromBytes(bytes, fileName);
        } catch (const Exception&) {
            EXPECT_EQ(k.Width(), w);
            EXPECT_EQ(k.Height(), h);
            EXPECT_TRUE(k.Image() == before);
        }
        k.LoadFromBytes(good, fileName);
    };
    testsupport::ForEachTruncation(good, check);
    testsupport::ForEachCorruption(good, corruptions, check);
}

// Writing is refused with a clear error and touches no file.
template <class Kind>
void CheckWriteRefused(const QByteArray& good, const QString& expectedMessage)
{
    Kind g;
    g.LoadFromBytes(good);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath("new.out"), existing = dir.filePath("old.out");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    for (const QString& target : {fresh, existing}) {
        try {
            g.SaveToFile(target);
            ADD_FAILURE() << "writing did not fail";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), expectedMessage);
        }
    }
    EXPECT_FALSE(QFile::exists(fresh));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_THROW(g.SaveToStream(buffer), EInvalidGraphic);
    EXPECT_TRUE(buffer.data().isEmpty());
}

// A bad file and the message it must be refused with.
struct Refusal {
    const char* name;
    QByteArray file;
    const char* message;
};

// Each file is refused with exactly its message and leaves the picture empty.
template <class Kind>
void CheckRefusals(std::span<const Refusal> cases)
{
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Kind g;
        try {
            g.LoadFromBytes(c.file);
            ADD_FAILURE() << "read without error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), QString(c.message));
        }
        EXPECT_TRUE(g.Empty());
    }
}

template <class Kind>
QString ErrorOf(const QByteArray& bytes)
{
    Kind k;
    try {
        k.LoadFromBytes(bytes);
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

} // namespace readerchecks
