#include "imaging/folderorder.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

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

QVector<FolderEntry> ListFolderNtfsOrder(const QString& folder)
{
    QVector<FolderEntry> entries;
#ifdef Q_OS_UNIX
    // readdir's own file types spare a status query per entry, which dominates large folders.
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = opendir(path.constData());
    if (!dir)
        return entries;
    while (dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        FolderEntry e;
        e.name = QFile::decodeName(n);
        if (d->d_type == DT_DIR) {
            e.isDirectory = true;
        } else if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            struct stat st;
            e.isDirectory = fstatat(dirfd(dir), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries.append(std::move(e));
    }
    closedir(dir);
#else
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        QFileInfo fi = it.fileInfo();
        FolderEntry e;
        e.name = fi.fileName();
        e.isDirectory = fi.isDir();
        e.hidden = fi.isHidden();
        entries.append(e);
    }
#endif
    // Upper-case each name once rather than in every comparison.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        keys.emplace_back(NtfsKey(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
        const QString& a = x.first;
        const QString& b = y.first;
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    });
    QVector<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys)
        sorted.append(std::move(entries[k.second]));
    return sorted;
}
