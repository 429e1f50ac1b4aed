#include "imaging/folderorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(FolderOrder, NamesSortByUpperCasedCodeUnits)
{
    // '_' (0x5F) sorts after upper-case letters but before lower-case ones would;
    // upper-casing puts "a_" after "AZ".
    QStringList names = {"default.png", "b.jpg", "default.bak", "A.gif", "a_b", "AZ", "ä.png", "Z.png", "10", "9"};
    std::sort(names.begin(), names.end(), NtfsNameLess);
    EXPECT_EQ(names, (QStringList{"10", "9", "A.gif", "AZ", "a_b", "b.jpg", "default.bak", "default.png", "Z.png", "ä.png"}));
}

TEST(FolderOrder, ListsEveryEntrySortedAndGivesNothingForMissingFolder)
{
    QTemporaryDir dir;
    for (const char* n : {"b.png", "A.jpg", ".hidden.jpg", "c"})
        QFile(dir.filePath(n)).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("Pics.jpg");
    auto entries = ListFolderNtfsOrder(dir.path());
    QStringList got;
    for (const auto& e : entries)
        got << e.name + (e.isDirectory ? "/" : "");
    EXPECT_EQ(got, (QStringList{".hidden.jpg", "A.jpg", "b.png", "c", "Pics.jpg/"}));
    EXPECT_TRUE(ListFolderNtfsOrder(dir.filePath("missing")).isEmpty());
}
