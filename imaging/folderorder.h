#pragma once
// Folder listings in one fixed order on every file system: the order NTFS keeps, names
// compared by their upper-cased UTF-16 code units.
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <string_view>

struct FolderEntry {
    QString name;     // bare name
    bool isDirectory = false;
    bool hidden = false; // the platform's hidden attribute (never set on Linux; dot names are the caller's rule)
};

// Compares two names as NTFS orders them.
bool NtfsNameLess(const QString& a, const QString& b);
// Every entry of folder (files, folders, hidden and system entries alike, "." and ".."
// excluded), sorted by NtfsNameLess. Empty when the folder cannot be read.
QVector<FolderEntry> ListFolderNtfsOrder(const QString& folder);

// Decides on a name (its bytes as the file system gives them: UTF-8 on Linux) whether
// the listing keeps it.
using FolderNameFilter = std::function<bool(std::string_view name, bool isDirectory, bool hidden)>;
// The names of ListFolderNtfsOrder that keep accepts, in the same order; strings are made
// only for the names kept, which matters in folders of many thousands.
QStringList ListFolderNamesNtfsOrder(const QString& folder, const FolderNameFilter& keep);
