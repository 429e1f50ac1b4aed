#pragma once
// The toolkit's calls to the operating system, gathered here: a POSIX body (huge pages on
// Linux), the Windows branches beside it, Qt's portable calls where neither applies.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

class QSaveFile;

// Physical memory available right now (MemAvailable on Linux); none when the system does
// not say.
std::optional<int64_t> SystemAvailableMemory();

// Whether this system backs memory with huge pages on request (madvise).
#if defined(__linux__)
#define SYSTEM_HUGE_PAGES 1
#else
#define SYSTEM_HUGE_PAGES 0
#endif
// Asks for huge pages over [data, data + bytes), which must be whole huge pages already;
// nothing where the system has none.
void SystemAdviseHugePages(void* data, size_t bytes);

// Calls add for each entry of folder but "." and "..", in the system's order, until add
// returns false. The system's own entry types spare a status query per name where it
// gives them. False when the folder cannot be read.
bool ReadFolderEntries(const QString& folder,
                       const std::function<bool(std::string_view name, bool isDirectory, bool hidden)>& add);

// fileName as the standard library opens it on this system.
std::filesystem::path NativePath(const QString& fileName);

// The replacement of fileName takes the replaced file's owner and group where the
// process may give them (an administrator both; a member of the group the group alone);
// the permission bits QSaveFile already carries over. Nothing where files have no owner.
void KeepOwnerOf(const QString& fileName, QSaveFile& replacement);
