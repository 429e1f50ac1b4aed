/*
 * Checks how a file name leads to a picture class: first the splitting off of the extension, then
 * the fixed table from extension to class, and last the class objects themselves, with their
 * names, ancestry and creation of instances. The tests work on names alone and open no files.
 */
#include "imaging/bitmap.h"
#include "imaging/filetypes.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/png.h"
#include "imaging/formats/targa.h"
#include "imaging/formats/tiff.h"

#include <gtest/gtest.h>

TEST(FileExtension, LastDotAfterLastSeparator)
{
    // A dot counts only behind the last separator, and both kinds of slash are separators:
    // "C:\a.b\c" has no extension although it contains a dot. The dot belongs to the result, so
    // "photo." gives "." and not an empty string.
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\a.b\\c", ""},          {"c.tar.gz", ".gz"},     {"photo.", "."},
        {"C:\\pics.old\\photo", ""}, {"/home/p.v/scan", ""},  {"a:b", ""},
        {"x.JPG", ".JPG"},           {"dir.x/y.png", ".png"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileExt(QString::fromUtf8(c.name)), QString::fromUtf8(c.ext)) << c.name;
    EXPECT_EQ(RemoveFileExt("C:\\p\\a.jpg"), "C:\\p\\a");
    // A name without an extension gets one added.
    EXPECT_EQ(ChangeFileExt("x", ".bmp"), "x.bmp");
}

TEST(GraphicClassForFile, FixedTable)
{
    // Case does not matter, and the last extension alone decides, so "archive.png.bak" finds
    // nothing. Extensions outside the table, such as "jpe" and "psd", give a null class, which
    // callers must expect. Several extensions may share a class, as emf and wmf do.
    const struct {
        const char* name;
        TGraphicClass kind;
    } cases[] = {
        {"PHOTO.JPG", TJPEGImage::StaticClass()},   {"photo.Jpeg", TJPEGImage::StaticClass()},
        {"photo.jpg", TJPEGImage::StaticClass()},   {"photo.jpe", nullptr},
        {"C:\\pics.old\\photo", nullptr},           {"name.", nullptr},
        {"archive.png.bak", nullptr},               {"icon.ICO", TIcon::StaticClass()},
        {"image.psd", nullptr},                     {"a.bmp", TBitmap::StaticClass()},
        {"a.png", TPNGObject::StaticClass()},       {"a.gif", TGIFImage::StaticClass()},
        {"a.emf", TMetafile::StaticClass()},        {"a.WMF", TMetafile::StaticClass()},
        {"a.tga", TTargaGraphic::StaticClass()},    {"a.jp2", TJpeg2000Bitmap::StaticClass()},
        {"a.j2k", TJpeg2000Bitmap::StaticClass()},  {"a.jpc", TJpeg2000Bitmap::StaticClass()},
        {"a.tif", TTIFFGraphic::StaticClass()},     {"a.TIFF", TTIFFGraphic::StaticClass()},
        {"a.pcx", TPCXGraphic::StaticClass()},      {"/tmp/x.y/noext", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphicClassForFile(QString::fromUtf8(c.name)), c.kind) << c.name;
}

TEST(GraphicClass, NamesAndAncestry)
{
    EXPECT_EQ(TTargaGraphic::StaticClass()->ClassName(), "TTargaGraphic");
    EXPECT_TRUE(TTargaGraphic::StaticClass()->InheritsFrom(TBitmap::StaticClass()));
    EXPECT_TRUE(TJpeg2000Bitmap::StaticClass()->InheritsFrom(TBitmap::StaticClass()));
    // A JPEG picture is not a bitmap by ancestry, so code that needs one has to convert it and
    // cannot rely on a cast.
    EXPECT_FALSE(TJPEGImage::StaticClass()->InheritsFrom(TBitmap::StaticClass()));
    // An object made through the class object must report the same class name as the type it was
    // created from.
    auto g = TPCXGraphic::StaticClass()->create();
    EXPECT_EQ(g->ClassName(), "TPCXGraphic");
}
