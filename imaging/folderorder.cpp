#include "imaging/folderorder.h"
#include "imaging/system.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

bool NtfsNameLess(const QString& a, const QString& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        // Code unit by code unit: surrogates stay as they are, as in NTFS's upcase table.
        char16_t ca = a[i].isSurrogate() ? a[i].unicode() : QChar(a[i]).toUpper().unicode();
        char16_t cb = b[i].isSurrogate() ? b[i].unicode() : QChar(b[i]).toUpper().unicode();
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

namespace {
// The name as NTFS's upcase table sees it: each code unit upper-cased, surrogates kept.
QString NtfsKey(const QString& name)
{
    QString key(name.size(), Qt::Uninitialized);
    QChar* out = key.data();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x80)
            out[i] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
        else
            out[i] = name[i].isSurrogate() ? name[i] : name[i].toUpper();
    }
    return key;
}
} // namespace

namespace {
struct RawEntry {
    uint64_t key0; // first sixteen bytes of the upper-cased name, big-endian (ASCII folders)
    uint64_t key1;
    uint32_t offset; // into RawListing::names
    uint32_t length;
    bool isDirectory;
    bool hidden;
};

// A folder's names in one buffer, sorted; strings are made only for what callers keep,
// since in large folders per-name allocations cost more than reading the folder itself.
struct RawListing {
    std::string names;
    std::vector<RawEntry> entries;
    bool ascii = true;

    std::string_view Name(const RawEntry& e) const { return {names.data() + e.offset, e.length}; }
    QString String(const RawEntry& e) const
    {
        return ascii ? QString::fromLatin1(names.data() + e.offset, qsizetype(e.length))
                     : QString::fromUtf8(names.data() + e.offset, qsizetype(e.length));
    }
    bool Add(std::string_view name, bool isDirectory, bool hidden)
    {
        if (names.size() + name.size() > UINT32_MAX)
            return false; // a folder beyond any real size: keep what was read
        entries.push_back({0, 0, uint32_t(names.size()), uint32_t(name.size()), isDirectory, hidden});
        for (char c : name)
            ascii &= static_cast<unsigned char>(c) < 0x80;
        names.append(name);
        return true;
    }
};

uint64_t BigEndianWord(const char* p, int64_t available)
{
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
        w = (w << 8) | (i < available ? static_cast<unsigned char>(p[i]) : 0u);
    return w;
}

void SortNtfsOrder(RawListing& listing)
{
    auto& entries = listing.entries;
    const std::string& names = listing.names;
    auto caseTie = [&](const RawEntry& a, const RawEntry& b) {
        // Names differing only in case: a fixed order, whatever the folder's order.
        return std::string_view(names.data() + a.offset, a.length) < std::string_view(names.data() + b.offset, b.length);
    };
    if (listing.ascii) {
        // For ASCII names NTFS's order is the byte order of the upper-cased names.
        std::string keys = names;
        for (char& c : keys)
            if (c >= 'a' && c <= 'z')
                c = char(c - 32);
        for (RawEntry& e : entries) {
            e.key0 = BigEndianWord(keys.data() + e.offset, e.length);
            e.key1 = BigEndianWord(keys.data() + e.offset + 8, int64_t(e.length) - 8);
        }
        std::sort(entries.begin(), entries.end(), [&](const RawEntry& a, const RawEntry& b) {
            if (a.key0 != b.key0)
                return a.key0 < b.key0;
            if (a.key1 != b.key1)
                return a.key1 < b.key1;
            const std::string_view ka(keys.data() + a.offset, a.length), kb(keys.data() + b.offset, b.length);
            if (ka != kb)
                return ka < kb;
            return caseTie(a, b);
        });
        return;
    }
    std::vector<std::pair<QString, uint32_t>> keys;
    keys.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(NtfsKey(listing.String(entries[i])), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        const QString& a = x.first;
        const QString& b = y.first;
        if (a != b)
            return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
        return caseTie(entries[x.second], entries[y.second]);
    });
    std::vector<RawEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys)
        sorted.push_back(entries[k.second]);
    entries = std::move(sorted);
}

bool ReadFolder(const QString& folder, RawListing& listing)
{
    const bool read = ReadFolderEntries(folder, [&](std::string_view name, bool isDirectory, bool hidden) {
        return listing.Add(name, isDirectory, hidden);
    });
    if (!read)
        return false;
    SortNtfsOrder(listing);
    return true;
}
} // namespace

QVector<FolderEntry> ListFolderNtfsOrder(const QString& folder)
{
    QVector<FolderEntry> entries;
    RawListing listing;
    if (!ReadFolder(folder, listing))
        return entries;
    entries.reserve(qsizetype(listing.entries.size()));
    for (const RawEntry& r : listing.entries) {
        FolderEntry e;
        e.name = listing.String(r);
        e.isDirectory = r.isDirectory;
        e.hidden = r.hidden;
        entries.append(std::move(e));
    }
    return entries;
}

QStringList ListFolderNamesNtfsOrder(const QString& folder, const FolderNameFilter& keep)
{
    QStringList names;
    RawListing listing;
    if (!ReadFolder(folder, listing))
        return names;
    names.reserve(qsizetype(listing.entries.size()));
    for (const RawEntry& r : listing.entries)
        if (keep(listing.Name(r), r.isDirectory, r.hidden))
            names.append(listing.String(r));
    return names;
}
