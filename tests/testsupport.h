#pragma once
// Shared helpers for tests: the public sample pictures and their manifest, whole files,
// pixel comparison, and what a call prints on stderr.
#include "imaging/colourprofile.h"

#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace testsupport {

// SAMPLE_PICTURES_DIR in the environment overrides the built-in place, so one build can be
// run as a checkout without the shared set would be.
inline QString SamplePicturesDir()
{
    const QString env = qEnvironmentVariable("SAMPLE_PICTURES_DIR");
    return env.isEmpty() ? QString::fromUtf8(SAMPLE_PICTURES_DIR) : env;
}
inline bool HaveSamplePictures() { return QFile::exists(SamplePicturesDir() + "/MANIFEST.tsv"); }
// Pictures made in the build by tests/samples/make_samples.py, with a manifest of the same
// columns; they stand in for the shared set on a checkout without it.
inline QString GeneratedSamplesDir() { return QString::fromUtf8(GENERATED_SAMPLES_DIR); }

// Skips the calling test when the shared sample pictures are not beside the checkout.
#define REQUIRE_SAMPLE_PICTURES()                                                             \
    do {                                                                                      \
        if (!testsupport::HaveSamplePictures())                                               \
            GTEST_SKIP() << "sample pictures not found at "                                   \
                         << testsupport::SamplePicturesDir().toStdString()                    \
                         << " (they are not part of the repository); skipping";               \
    } while (0)

struct ManifestRow {
    QString root;      // the corpus the row belongs to
    QString path;      // relative to root
    QString format;    // folder / reader family
    int width = -1;    // -1 when unknown
    int height = -1;
    QString expected;  // ok, must-fail, no-crash
    QString reference; // relative path of a reference decode, or empty
    QString notes;

    QString FullPath() const { return root + "/" + path; }
    QString ReferencePath() const { return reference.isEmpty() ? QString() : root + "/" + reference; }
    bool Generated() const { return root == GeneratedSamplesDir(); }
};

// The rows of one corpus's MANIFEST.tsv; none when it is not there.
inline QVector<ManifestRow> ReadManifestOf(const QString& root)
{
    QVector<ManifestRow> rows;
    QFile f(root + "/MANIFEST.tsv");
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    QStringList header = QString::fromUtf8(f.readLine()).trimmed().split('\t');
    auto col = [&](const char* name) { return header.indexOf(QString::fromLatin1(name)); };
    int cPath = col("path"), cFormat = col("format"), cW = col("width"), cH = col("height"),
        cExp = col("expected"), cRef = col("reference"), cNotes = col("notes");
    while (!f.atEnd()) {
        QStringList parts = QString::fromUtf8(f.readLine()).chopped(0).split('\t');
        if (parts.size() < header.size())
            continue;
        for (auto& p : parts)
            p = p.trimmed();
        ManifestRow r;
        r.root = root;
        r.path = parts[cPath];
        r.format = parts[cFormat];
        bool ok = false;
        int w = parts[cW].toInt(&ok);
        r.width = ok ? w : -1;
        int h = parts[cH].toInt(&ok);
        r.height = ok ? h : -1;
        r.expected = parts[cExp];
        r.reference = parts[cRef];
        if (cNotes >= 0)
            r.notes = parts[cNotes];
        rows.append(r);
    }
    return rows;
}

// The shared set's rows when it is there, then the generated ones.
inline QVector<ManifestRow> ReadManifest()
{
    return ReadManifestOf(SamplePicturesDir()) + ReadManifestOf(GeneratedSamplesDir());
}

// Rows of one format folder (e.g. "bmp", "png").
inline QVector<ManifestRow> ManifestRows(const QString& format)
{
    QVector<ManifestRow> out;
    for (const auto& r : ReadManifest())
        if (r.format == format)
            out.append(r);
    return out;
}

// A named file of the shared set; when that set is absent, the generated file of the same
// structure (relative to GeneratedSamplesDir()), or empty when there is none.
inline QString SampleFile(const QString& shared, const QString& generated = QString())
{
    if (HaveSamplePictures())
        return SamplePicturesDir() + "/" + shared;
    if (generated.isEmpty() || !QFile::exists(GeneratedSamplesDir() + "/" + generated))
        return QString();
    return GeneratedSamplesDir() + "/" + generated;
}

// Skips the calling test when neither the shared file nor a generated stand-in is there;
// a failure names the file that was used.
#define REQUIRE_SAMPLE_FILE(var, shared, generated)                                           \
    const QString var = testsupport::SampleFile(shared, generated);                           \
    if (var.isEmpty())                                                                        \
        GTEST_SKIP() << "neither " << testsupport::SamplePicturesDir().toStdString() << "/"     \
                     << QString(shared).toStdString()                                         \
                     << " nor a generated stand-in in " << GENERATED_SAMPLES_DIR             \
                     << " (make_samples.py needs ImageMagick, OpenJPEG and Pillow)";          \
    SCOPED_TRACE(var.toStdString())

// A whole file's bytes; empty when it cannot be read.
inline QByteArray ReadWholeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a whole file; false when it cannot be written completely.
inline bool WriteWholeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The colours' profile the reader builds from the file's gamma and chromaticities, for
// references from decoders that ignore them; empty where the file has a profile, an sRGB
// chunk or neither.
inline QByteArray PngGammaChromaProfile(const QByteArray& file)
{
    double gamma = 0, chroma[8];
    bool hasChroma = false;
    for (qsizetype at = 8; at + 12 <= file.size();) {
        const auto* p = reinterpret_cast<const uchar*>(file.constData()) + at;
        const quint32 length = qFromBigEndian<quint32>(p);
        const QByteArray type = file.mid(at + 4, 4);
        if (type == "iCCP" || type == "sRGB" || type == "IDAT")
            return type == "IDAT" && (gamma > 0 || hasChroma)
                       ? colourprofile::ProfileFromGammaChroma(gamma, hasChroma ? chroma : nullptr)
                       : QByteArray();
        if (type == "gAMA" && length == 4)
            gamma = qFromBigEndian<quint32>(p + 8) / 100000.0;
        if (type == "cHRM" && length == 32) {
            hasChroma = true;
            for (int i = 0; i < 8; ++i)
                chroma[i] = qFromBigEndian<quint32>(p + 8 + 4 * i) / 100000.0;
        }
        at += qsizetype(length) + 12;
    }
    return {};
}

// Largest per-channel difference between two images over their common area, both taken
// as non-premultiplied ARGB; fully transparent pixels compare equal whatever their colour.
inline int MaxChannelDifference(const QImage& a, const QImage& b)
{
    QImage x = a.convertToFormat(QImage::Format_ARGB32);
    QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int j = 0; j < std::min(x.height(), y.height()); ++j)
        for (int i = 0; i < std::min(x.width(), y.width()); ++i) {
            QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// Mean difference of the colour channels, 0..255; 255 for pictures of different sizes.
inline double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// Text that a call writes to stderr (libraries that must stay silent); an exception from
// the call is swallowed.
template <typename F>
QByteArray CaptureStderr(F f)
{
    fflush(stderr);
    char path[] = "/tmp/teststderrXXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(2);
    dup2(fd, 2);
    try {
        f();
    } catch (...) {
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    QByteArray text = testsupport::ReadWholeFile(QString::fromLatin1(path));
    unlink(path);
    return text;
}

} // namespace testsupport
