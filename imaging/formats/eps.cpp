/*
 * Extracts the TIFF picture embedded in a binary EPS file and leaves the decoding to DecodeTiff;
 * the PostScript itself is not rendered. ReadData checks the magic, then the header size, then
 * each section's bounds, and only after that cuts out the TIFF bytes. A failed check throws
 * EInvalidGraphic.
 */
#include "imaging/formats/eps.h"
#include "imaging/formats/readerkit.h"
#include "imaging/errors.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/formatlist.h"

#include <QtEndian>

GRAPHIC_CLASS_IMPL(TEPSGraphic, TGraphicExGraphic::StaticClass())

namespace {

// DOS EPS binary header: magic C5 D0 D3 C6, then offset and length of the PostScript,
// WMF and TIFF sections (little-endian 32-bit each) and a checksum: 30 bytes.
constexpr int kHeaderSize = 30;

struct Section {
    quint32 offset = 0, length = 0;
    // A zero length marks a section as absent, and CheckSection then ignores its offset.
    bool Present() const { return length != 0; }
};

Section ReadSection(const uchar* p) { return {qFromLittleEndian<quint32>(p), qFromLittleEndian<quint32>(p + 4)}; }

void CheckSection(const Section& s, qsizetype fileSize, const char* name)
{
    if (!s.Present())
        return;
    // The sum is taken in 64 bits: in 32 bits, offset FFFFFFF0 plus length 20 (hex) would wrap to
    // 10 and pass.
    if (s.offset < quint32(kHeaderSize) || quint64(s.offset) + s.length > quint64(fileSize))
        throw EInvalidGraphic(QStringLiteral("EPS file is damaged: its %1 section lies outside the file").arg(QLatin1String(name)));
}

} // namespace

void TEPSGraphic::ReadData(const QByteArray& data, const QString&)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const bool binary = data.size() >= 4 && p[0] == 0xC5 && p[1] == 0xD0 && p[2] == 0xD3 && p[3] == 0xC6;
    if (!binary) {
        if (data.startsWith("%!"))
            throw EInvalidGraphic(QStringLiteral("EPS file has no TIFF preview"));
        throw EInvalidGraphic(QStringLiteral("Not an EPS file"));
    }
    // The last pair ends at byte 28, so this test must precede ReadSection, which checks no bounds
    // itself.
    if (data.size() < kHeaderSize)
        throw EInvalidGraphic(QStringLiteral("EPS file is damaged: its header is truncated"));
    Section postScript = ReadSection(p + 4), wmf = ReadSection(p + 12), tiff = ReadSection(p + 20);
    // A misplaced PostScript or WMF section rejects the file, though only the TIFF bytes are used.
    CheckSection(postScript, data.size(), "PostScript");
    CheckSection(wmf, data.size(), "WMF");
    if (!tiff.Present())
        throw EInvalidGraphic(QStringLiteral("EPS file has no TIFF preview"));
    CheckSection(tiff, data.size(), "TIFF");

    // The slice matters: offsets inside a TIFF count from its own first byte, not from the start
    // of the EPS.
    DecodedTiff decoded = DecodeTiff(data.mid(qsizetype(tiff.offset), qsizetype(tiff.length)));
    CopyBitmap(readerkit::MakeBitmap(decoded.image, decoded.format, decoded.alphaDefined));
    SetTransparentFlag(false);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"eps", &TEPSGraphic::StaticClass, 8},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/x-eps", ".eps", FormatDescriptor::kLauncher},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"eps", &TEPSGraphic::StaticClass, "input.eps"},
};
} // namespace

// A const object at namespace scope has internal linkage by default; this declaration lets
// formatlist.cpp refer to it.
extern const FormatDescriptor kEpsFormat;
constinit const FormatDescriptor kEpsFormat = {
    .name = "eps",
    .extension = "eps",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
