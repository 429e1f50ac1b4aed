#include "imaging/registry.h"

#include "imaging/formats/autodesk.h"
#include "imaging/formats/avif.h"
#include "imaging/formats/heif.h"
#include "imaging/formats/jxl.h"
#include "imaging/formats/webp.h"
#include "imaging/bitmap.h"
#include "imaging/formats/cut.h"
#include "imaging/formats/eps.h"
#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/formats/ged.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gifgraphic.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/olegraphic.h"
#include "imaging/formats/pcd.h"
#include "imaging/formats/pcx.h"
#include "imaging/picture.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pnggraphic.h"
#include "imaging/formats/ppm.h"
#include "imaging/formats/psd.h"
#include "imaging/formats/psp.h"
#include "imaging/formats/rla.h"
#include "imaging/formats/sgi.h"
#include "imaging/formats/targa.h"
#include "imaging/formats/tiff.h"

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

void RegisterGeneralSet()
{
    const struct {
        const char* extensions;
        TGraphicClass reader;
    } groups[] = {
        {"bmp", TBitmap::StaticClass()},
        {"ico", TIcon::StaticClass()},
        {"wmf emf", TMetafile::StaticClass()},
        {"jfif jpg jpe jpeg", TJPEGImage::StaticClass()},
        {"msk rle dib", TBitmap::StaticClass()},
        {"tga vst vda win icb", TTargaGraphic::StaticClass()},
        {"tif tiff fax", TTIFFGraphic::StaticClass()},
        {"eps", TEPSGraphic::StaticClass()},
        {"pcx pcc scr", TPCXGraphic::StaticClass()},
        {"rpf rla", TRLAGraphic::StaticClass()},
        {"sgi rgba rgb bw", TSGIGraphic::StaticClass()},
        {"psd pdd", TPSDGraphic::StaticClass()},
        {"ppm pgm pbm", TPPMGraphic::StaticClass()},
        {"cel pic", TAutodeskGraphic::StaticClass()},
        {"pcd", TPCDGraphic::StaticClass()},
        {"gif", TGIFGraphic::StaticClass()},
        {"cut", TCUTGraphic::StaticClass()},
        {"psp pfr tub", TPSPGraphic::StaticClass()},
        {"png", TPNGGraphic::StaticClass()},
        {"ged", TGEDGraphic::StaticClass()},
        // Phone, camera and web pictures, after every older entry so their order stays.
        {"webp", TWebPGraphic::StaticClass()},
        {"avif", TAVIFGraphic::StaticClass()},
        {"heic heif", THEIFGraphic::StaticClass()},
        {"jxl", TJXLGraphic::StaticClass()},
    };
    for (const auto& g : groups)
        for (const QString& ext : QString::fromLatin1(g.extensions).split(' '))
            Register(ext, QString(), g.reader);
}

// The GIF and PNG components register their extensions in upper case.
void RegisterGifComponent() { Register(QStringLiteral("GIF"), QStringLiteral("GIF Image"), TGIFImage::StaticClass()); }
void RegisterPngComponent()
{
    Register(QStringLiteral("PNG"), QStringLiteral("Portable Network Graphics"), TPNGObject::StaticClass());
}
void RegisterJpeg2000Component()
{
    for (const char* ext : {"jp2", "j2k", "jpc"})
        Register(QString::fromLatin1(ext), QStringLiteral("JPEG 2000 Image"), TJpeg2000Bitmap::StaticClass());
}
void RegisterSystemReader() { Register(QString(), QString(), TOleGraphic::StaticClass()); }

} // namespace

void FillRegistryForCapture()
{
    Registry().clear();
    RegisterGeneralSet();
    RegisterSystemReader();
    RegisterGifComponent();
    RegisterPngComponent();
    RegisterJpeg2000Component();
}

void FillRegistryForDesktop()
{
    Registry().clear();
    RegisterSystemReader();
    RegisterGifComponent();
    RegisterGeneralSet();
    RegisterJpeg2000Component();
    RegisterPngComponent();
}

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
