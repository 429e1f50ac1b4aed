#pragma once
// Shared checks for the registry's bitmap readers: manifest samples, fixtures with an
// independent decoder's reference, and damaged copies.
#include "imaging/bitmap.h"
#include "imaging/errors.h"

#include <QFile>
#include <QImage>
#include <memory>

#include "damagedcopies.h"
#include "testsupport.h"

namespace registrytests {

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline QString Fixture(const QString& name) { return QString::fromUtf8(TEST_FIXTURES_DIR) + "/" + name; }

// Decodes every manifest row of a format folder with Kind: "ok" rows must decode at the
// listed size and match a PNG reference within tolerance, "must-fail" rows must throw,
// "no-crash" rows may do either.
template <class Kind>
void CheckManifestFolder(const QString& format, int tolerance)
{
    auto rows = testsupport::ManifestRows(format);
    ASSERT_FALSE(rows.isEmpty()) << format.toStdString();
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
        }
        if (row.expected == "must-fail") {
            EXPECT_FALSE(decoded);
        }
        if (!decoded || row.expected != "ok")
            continue;
        EXPECT_EQ(k.Width(), row.width);
        EXPECT_EQ(k.Height(), row.height);
        QImage ref(row.ReferencePath());
        if (row.reference.isEmpty() || ref.isNull())
            continue; // no reference, or one Qt cannot read (TIFF)
        ASSERT_EQ(ref.size(), QSize(k.Width(), k.Height()));
        EXPECT_LE(testsupport::MaxChannelDifference(k.ToDisplayImage(), ref), tolerance);
    }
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
void CheckDamage(const QByteArray& good, int corruptions = 300)
{
    testsupport::SmallPixelBudget budget;
    Kind k;
    k.LoadFromBytes(good);
    const int w = k.Width(), h = k.Height();
    const QImage before = k.Image();
    auto check = [&](const QByteArray& bytes, int) {
        Kind fresh;
        try {
            fresh.LoadFromBytes(bytes);
            EXPECT_GT(fresh.Width(), 0);
        } catch (const Exception&) {
        }
        try {
            k.LoadFromBytes(bytes);
        } catch (const Exception&) {
            EXPECT_EQ(k.Width(), w);
            EXPECT_EQ(k.Height(), h);
            EXPECT_TRUE(k.Image() == before);
        }
        k.LoadFromBytes(good);
    };
    testsupport::ForEachTruncation(good, check);
    testsupport::ForEachCorruption(good, corruptions, check);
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

} // namespace registrytests
