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

// The listing's own sort (a fast path for ASCII folders, another for the rest) must agree
// with NtfsNameLess, and names that differ only in case must come in one fixed order.
TEST(FolderOrder, ListingAgreesWithTheNameOrderInAsciiAndOtherFolders)
{
    const QStringList ascii = {"file00010.jpg", "FILE0001.jpg", "file0001.JPG", "file0001", "file0001.jpg~",
                               "abc[", "abc_", "abcz", "ABC{", "longername_prefix_a", "longername_prefix_B",
                               "x", "X1", "~tilde", "0", "file00010.JPG"};
    for (const QStringList& names : {ascii, ascii + QStringList{"äpfel.png", "Äpfel.jpg", "zebra.png", "ß"}}) {
        QTemporaryDir dir;
        for (const QString& n : names)
            ASSERT_TRUE(QFile(dir.filePath(n)).open(QIODevice::WriteOnly)) << n.toStdString();
        QStringList expected = names;
        std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
            if (NtfsNameLess(a, b) || NtfsNameLess(b, a))
                return NtfsNameLess(a, b);
            return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
        });
        QStringList got;
        for (const auto& e : ListFolderNtfsOrder(dir.path()))
            got << e.name;
        EXPECT_EQ(got, expected);
    }
}
