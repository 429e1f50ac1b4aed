#include "imaging/folderorder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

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

QVector<FolderEntry> ListFolderNtfsOrder(const QString& folder)
{
    QVector<FolderEntry> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        QFileInfo fi = it.fileInfo();
        FolderEntry e;
        e.name = fi.fileName();
        e.isDirectory = fi.isDir();
#ifdef Q_OS_WIN
        e.hidden = fi.isHidden();
#endif
        entries.append(e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FolderEntry& x, const FolderEntry& y) { return NtfsNameLess(x.name, y.name); });
    return entries;
}
