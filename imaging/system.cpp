#include "imaging/system.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif
#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if SYSTEM_HUGE_PAGES
#include <sys/mman.h>
#endif

std::optional<int64_t> SystemAvailableMemory()
{
#if defined(Q_OS_WIN)
    MEMORYSTATUSEX st{};
    st.dwLength = sizeof st;
    if (GlobalMemoryStatusEx(&st))
        return int64_t(st.ullAvailPhys);
    return std::nullopt;
#else
    QFile f(QStringLiteral("/proc/meminfo"));
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            QByteArray line = f.readLine();
            if (line.startsWith("MemAvailable:")) {
                QList<QByteArray> parts = line.simplified().split(' ');
                if (parts.size() >= 2)
                    return parts[1].toLongLong() * 1024;
            }
        }
    }
    return std::nullopt;
#endif
}

void SystemAdviseHugePages(void* data, size_t bytes)
{
#if SYSTEM_HUGE_PAGES
    madvise(data, bytes, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

bool ReadFolderEntries(const QString& folder,
                       const std::function<bool(std::string_view name, bool isDirectory, bool hidden)>& add)
{
#if defined(Q_OS_UNIX)
    // readdir's own file types spare a status query per entry, which dominates large folders.
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = opendir(path.constData());
    if (!dir)
        return false;
    while (dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        bool isDirectory = false;
        if (d->d_type == DT_DIR) {
            isDirectory = true;
        } else if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            struct stat st;
            isDirectory = fstatat(dirfd(dir), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!add(n, isDirectory, false))
            break;
    }
    closedir(dir);
#else
    QDir probe(folder);
    if (!probe.exists())
        return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!add(fi.fileName().toStdString(), fi.isDir(), fi.isHidden()))
            break;
    }
#endif
    return true;
}

std::filesystem::path NativePath(const QString& fileName)
{
#ifdef _WIN32
    return std::filesystem::path(fileName.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(fileName).toStdString());
#endif
}

void KeepOwnerOf(const QString& fileName, QSaveFile& replacement)
{
#if defined(Q_OS_UNIX)
    struct stat old;
    if (::stat(QFile::encodeName(fileName).constData(), &old) != 0)
        return;
    replacement.flush();
    const int fd = int(replacement.handle());
    if (fd < 0)
        return;
    struct stat now;
    if (::fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid))
        return;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
#else
    Q_UNUSED(fileName);
    Q_UNUSED(replacement);
#endif
}
