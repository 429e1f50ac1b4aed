#include "imaging/registry.h"

#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/formats/formatlist.h"
#include "imaging/picture.h"

#include <algorithm>
#include <limits>
#include <span>

namespace {

std::vector<RegistryEntry>& Registry()
{
    static std::vector<RegistryEntry> entries;
    return entries;
}

void Register(const QString& ext, const QString& description, TGraphicClass reader)
{
    Registry().push_back({ext.toLower(), description, reader});
}

// The general set in its library's order: placed rows by place, the others after them
// in the list's order.
void RegisterGeneralSet()
{
    struct Row {
        int place;
        const FormatDescriptor::GeneralRow* row;
    };
    std::vector<Row> rows;
    for (const FormatDescriptor* format : PictureFormats())
        for (const FormatDescriptor::GeneralRow& row : format->general)
            rows.push_back({row.place > 0 ? row.place : std::numeric_limits<int>::max(), &row});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.place < b.place; });
    for (const Row& r : rows)
        for (const QString& ext : FormatExtensions(r.row->extensions))
            Register(ext, QString(), r.row->kind());
}

// A format's component: its extensions as the component spells them (GIF and PNG in upper
// case), or the one empty extension of the reader that goes by content.
void RegisterComponent(const char* formatName)
{
    const FormatDescriptor* format = FindPictureFormat(formatName);
    if (!format || !format->component.extensions)
        qFatal("No component of format %s", formatName);
    const auto& c = format->component;
    QStringList extensions = FormatExtensions(c.extensions);
    if (extensions.isEmpty())
        extensions << QString();
    for (const QString& ext : extensions)
        Register(ext, QString::fromLatin1(c.description), c.kind());
}

// Each program's registration, oldest first: nullptr stands for the general set, a name
// for that format's component.
const char* const kGeneralSet = nullptr;
const char* const kCaptureOrder[] = {kGeneralSet, "olegraphic", "gif", "png", "jpeg2000"};
const char* const kDesktopOrder[] = {"olegraphic", "gif", kGeneralSet, "jpeg2000", "png"};

void FillRegistry(std::span<const char* const> order)
{
    Registry().clear();
    for (const char* step : order) {
        if (step == kGeneralSet)
            RegisterGeneralSet();
        else
            RegisterComponent(step);
    }
}

} // namespace

void FillRegistryForCapture() { FillRegistry(kCaptureOrder); }

void FillRegistryForDesktop() { FillRegistry(kDesktopOrder); }

void FillRegistryForProgram(const QString& program)
{
    if (program == QLatin1String("orvanecapture"))
        FillRegistryForCapture();
    else if (program == QLatin1String("pavisk"))
        FillRegistryForDesktop();
    else
        throw Exception(QStringLiteral("Unknown program \"%1\" (orvanecapture or pavisk)").arg(program));
}

QString RegisteredExtensionMask()
{
    QStringList masks;
    const auto& entries = Registry();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!it->extension.isEmpty())
            masks << QStringLiteral("*.") + it->extension;
    return masks.join(';');
}

QString RegisteredFormatFilter()
{
    QStringList pairs;
    const auto& entries = Registry();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!it->extension.isEmpty())
            pairs << QStringLiteral("%1 (*.%2)|*.%2").arg(it->description, it->extension);
    QString filter = pairs.join('|');
    if (pairs.size() > 1) {
        QString mask = RegisteredExtensionMask();
        filter = QStringLiteral("All (%1)|%1|").arg(mask) + filter;
    }
    return filter;
}

TGraphicClass FindGraphicClassByExtension(const QString& ext)
{
    QString wanted = ext.toLower();
    const auto& entries = Registry();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->extension == wanted)
            return it->reader;
    return nullptr;
}

void LoadFromFileByRegistry(TTntPicture* picture, const QString& fileName)
{
    QString ext = ExtractFileExt(fileName).mid(1);
    TGraphicClass reader = FindGraphicClassByExtension(ext);
    if (!reader)
        throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(ext));
    // Read into a fresh picture first so a failure leaves the holder untouched.
    std::unique_ptr<TGraphic> graphic = reader->create();
    graphic->LoadFromFile(fileName);
    picture->AdoptGraphic(std::move(graphic));
}

std::vector<RegistryEntry> RegistryEntries() { return Registry(); }
