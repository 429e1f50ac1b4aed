/*
 * Gathers the descriptors defined in the formats' own units into one constant table and answers
 * lookups over it. The searches walk the table from the top, so where two formats would match, the
 * earlier one wins. A lookup that finds nothing returns a null pointer, which callers have to
 * test.
 */
#include "imaging/formats/formatlist.h"

#include <cstring>

// Defined at the end of each format's unit.
extern const FormatDescriptor kBmpFormat, kJpegFormat, kPngFormat, kGifFormat, kTiffFormat, kTargaFormat,
    kPcxFormat, kIconFormat, kJpeg2000Format, kPpmFormat, kSgiFormat, kPsdFormat, kMetafileFormat, kEpsFormat,
    kPcdFormat, kRlaFormat, kAutodeskFormat, kCutFormat, kPspFormat, kGedFormat, kOleGraphicFormat,
    kWebpFormat, kAvifFormat, kHeifFormat, kJxlFormat;

namespace {

// One line per format. The order is the one the launcher entries and the dialogs show;
// the registry keeps its own order through the general rows' places.
const FormatDescriptor* const kFormats[] = {
    &kBmpFormat,
    &kJpegFormat,
    &kPngFormat,
    &kGifFormat,
    &kTiffFormat,
    &kTargaFormat,
    &kPcxFormat,
    &kIconFormat,
    &kJpeg2000Format,
    &kPpmFormat,
    &kSgiFormat,
    &kPsdFormat,
    &kMetafileFormat,
    &kEpsFormat,
    &kPcdFormat,
    &kRlaFormat,
    &kAutodeskFormat,
    &kCutFormat,
    &kPspFormat,
    &kGedFormat,
    &kOleGraphicFormat,
    &kWebpFormat,
    &kAvifFormat,
    &kHeifFormat,
    &kJxlFormat,
};

} // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const FormatDescriptor* const> PictureFormats() { return kFormats; }

const FormatDescriptor* FindPictureFormat(const char* name)
{
    for (const FormatDescriptor* format : kFormats)
        if (std::strcmp(format->name, name) == 0)
            return format;
    return nullptr;
}

// Splits a space-separated list; doubled or trailing spaces yield no empty entries.
QStringList FormatExtensions(const char* extensions)
{
    return QString::fromLatin1(extensions).split(u' ', Qt::SkipEmptyParts);
}

bool FormatExtensionsContain(const char* extensions, QStringView ext)
{
    // Called for every name a listing shows: no list is built.
    for (const char* p = extensions; *p;) {
        const char* end = std::strchr(p, ' ');
        // With "jpg jpeg" and ext "JPEG", the first word has length 3 and fails, p moves 4 to pass
        // the space, and the last word, which has no space after it, is measured by strlen and
        // matches. Empty words are skipped, so an empty ext never matches.
        const qsizetype length = end ? end - p : qsizetype(std::strlen(p));
        if (length > 0 && ext.compare(QLatin1String(p, length), Qt::CaseInsensitive) == 0)
            return true;
        p += length + (end ? 1 : 0);
    }
    return false;
}

// Expects the extension in lower case with its dot, such as ".cut": the comparison is
// case-sensitive. Formats without a write function are passed over.
const FormatDescriptor* FindWritableFormat(const QString& lowerExt)
{
    for (const FormatDescriptor* format : kFormats)
        if (format->writer.write && lowerExt == QLatin1Char('.') + QLatin1String(format->extension))
            return format;
    return nullptr;
}

QStringList LauncherMimeTypes()
{
    QStringList types;
    for (const FormatDescriptor* format : kFormats)
        for (const FormatDescriptor::Mime& mime : format->mimeTypes)
            if (mime.use & FormatDescriptor::kLauncher)
                types << QString::fromLatin1(mime.type);
    return types;
}

const FormatDescriptor* FormatOfKind(TGraphicClass kind)
{
    // A descriptor may leave a class accessor null, so it is tested before the call.
    auto is = [kind](TGraphicClassOf of) { return of && of() == kind; };
    for (const FormatDescriptor* format : kFormats) {
        bool found = is(format->fixed.kind) || is(format->component.kind);
        for (const auto& row : format->general)
            found = found || is(row.kind);
        for (const auto& harness : format->harnesses)
            found = found || is(harness.kind);
        if (found)
            return format;
    }
    return nullptr;
}

// The result points at the descriptor's own entry, not at a copy; names are compared with case.
const FormatDescriptor::Harness* FindReaderHarness(const char* name)
{
    for (const FormatDescriptor* format : kFormats)
        for (const FormatDescriptor::Harness& harness : format->harnesses)
            if (std::strcmp(harness.name, name) == 0)
                return &harness;
    return nullptr;
}
