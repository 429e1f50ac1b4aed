#pragma once
// Checks shared by the tests of the read-only legacy picture readers.
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace legacyreaders {

// Every manifest row of the folder: ok decodes at its size, must-fail is refused,
// no-crash may go either way. Returns how many rows were seen.
template <class Kind>
int CheckManifestRows(const QString& format)
{
    int seen = 0;
    for (const auto& row : testsupport::ManifestRows(format)) {
        ++seen;
        SCOPED_TRACE(row.path.toStdString());
        Kind g;
        if (row.expected == "ok") {
            EXPECT_NO_THROW(g.LoadFromFile(row.FullPath()));
            if (row.width > 0) {
                EXPECT_EQ(g.Width(), row.width);
                EXPECT_EQ(g.Height(), row.height);
            }
        } else if (row.expected == "must-fail") {
            EXPECT_THROW(g.LoadFromFile(row.FullPath()), Exception);
            EXPECT_TRUE(g.Empty());
        } else {
            try {
                g.LoadFromFile(row.FullPath());
            } catch (const Exception&) {
                EXPECT_TRUE(g.Empty());
            }
        }
    }
    return seen;
}

// Truncated and byte-damaged copies of data: each either decodes or fails with the
// toolkit's error, and a failure leaves the previously read picture as it was.
template <class Kind>
void CheckDamagedCopies(const QByteArray& good, const QString& fileName = QString())
{
    Kind before;
    before.LoadFromBytes(good, fileName);
    const int w = before.Width(), h = before.Height();
    QVector<QByteArray> variants;
    for (qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(5), qsizetype(31), qsizetype(33), qsizetype(129),
                          good.size() / 4, good.size() / 2, good.size() - 1})
        if (cut >= 0 && cut < good.size())
            variants.append(good.left(cut));
    uint32_t seed = 2463534242u;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int round = 0; round < 40; ++round) {
        QByteArray bad = good;
        const int hits = 1 + int(next() % 8);
        for (int i = 0; i < hits; ++i) {
            // Header bytes are the interesting ones: bias damage towards the start.
            qsizetype at = (round % 2) ? qsizetype(next() % uint32_t(std::min<qsizetype>(bad.size(), 256)))
                                       : qsizetype(next() % uint32_t(bad.size()));
            bad[at] = char(next() & 0xFF);
        }
        variants.append(bad);
    }
    // Damaged sizes may ask for large but allowed pictures; a lower ceiling keeps the
    // run short without changing what is checked.
    SetPixelBudgetOverrideForTests(int64_t(32) << 20);
    for (const QByteArray& v : variants) {
        Kind g;
        g.LoadFromBytes(good, fileName);
        try {
            g.LoadFromBytes(v, fileName);
        } catch (const Exception&) {
            EXPECT_EQ(g.Width(), w);
            EXPECT_EQ(g.Height(), h);
        }
    }
    SetPixelBudgetOverrideForTests(0);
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

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace legacyreaders
