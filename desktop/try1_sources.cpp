// Where the window's pictures come from, and the commands that hand the file on.
#include "desktop/try1.h"

#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/folderorder.h"
#include "imaging/registry.h"
#include "picwindow/picturesources.h"
#include "picwindow/tntimage.h"
#include "platform/programfiles.h"
#include "platform/prompts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace desktop {

namespace {
bool NamesExistingFile(const QString& path)
{
    QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}
} // namespace

QString FindDefaultPicture(const QString& folder)
{
    // "default.*" as the system's wildcard reads it: "default" itself matches too.
    for (const FolderEntry& e : ListFolderNtfsOrder(folder))
        if (e.name.startsWith(QLatin1String("default."), Qt::CaseInsensitive)
            || e.name.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
            return e.name;
    return QString();
}

void TForm1::LoadPictureFile(const QString& Path)
{
    if (!::LoadPictureFile(TNTImageRect1, Path))
        return;
    CurrentFile = Path;
    FitWindowToPicture(0);
}

void TForm1::LoadDefaultPicture()
{
    // The working folder's picture goes by its bare name; one from the user's data folder
    // (where an installed program keeps it) by its full path.
    const QStringList folders = ProgramFileFoldersToRead(QDir::currentPath());
    for (const QString& folder : folders) {
        const QString name = FindDefaultPicture(folder);
        if (name.isEmpty())
            continue;
        LoadPictureFile(folder == folders.first() ? name : QDir(folder).filePath(name));
        return;
    }
}

void TForm1::DropComboTarget1Drop(const DropItems& items)
{
    // A bitmap or metafile alone is not taken.
    LoadDroppedFileOrLink(items, [this](const QString& path) { LoadPictureFile(path); });
}

bool TForm1::OpenPictureDialog::Execute(QWidget* owner)
{
    QString chosen = CurrentPrompts().OpenFile(owner, QString(), Filter.isEmpty() ? RegisteredFormatFilter() : Filter,
                                               DefaultExt, QString());
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

void TForm1::Loadimagefile1Click()
{
    if (OPD.Execute(this))
        LoadPictureFile(OPD.FileName);
}

void TForm1::Pastefile1Click()
{
    if (!ClipboardHasFileList())
        return;
    // Taking the clipboard runs the drop handler, which loads the first file already; a
    // second load of it would only repeat a failure's error box.
    DropComboTarget1->TakeClipboard();
}

void TForm1::Copy1Click()
{
    if (!NamesExistingFile(CurrentFile))
        return;
    // Consumers of the list need absolute paths; the default picture's name is bare.
    DropFileSource1.Append(QFileInfo(CurrentFile).absoluteFilePath());
    DropFileSource1.CopyToClipboard();
}

void TForm1::default1Click()
{
    if (!NamesExistingFile(CurrentFile))
        return;
    QString target = QDir(DefaultPictureFolder).filePath(QStringLiteral("default") + ExtractFileExt(CurrentFile));
    QFileInfo source(CurrentFile), dest(target);
    if (dest.exists() && source.canonicalFilePath() == dest.canonicalFilePath())
        return; // already the default picture
    try {
        QByteArray data = ReadWholeFile(CurrentFile);
        WriteFileAtomically(target, [&](QIODevice& out) { out.write(data); });
    } catch (const std::exception&) {
        // A failed copy is not reported.
    }
}

void TForm1::TNTImageRect1DblClick()
{
    std::unique_ptr<TBitmap> b = NewBitmap(clNone);
    if (TGraphic* g = TNTImageRect1->Picture()->Graphic())
        b->Assign(*g);
    b->SetPixelFormat(b->PixelFormat() == TPixelFormat::pf24bit ? TPixelFormat::pf15bit : TPixelFormat::pf8bit);
    b->SetTransparentMode(TTransparentMode::tmAuto);
    b->SetTransparent(true);
    TNTImageRect1->Picture()->SetGraphic(b.get());
    TNTImageRect1->repaint();
    CurrentFile = QStringLiteral("not a file");
}

void TForm1::TntPopupMenu1Popup()
{
    Copy1->setEnabled(NamesExistingFile(CurrentFile));
    default1->setEnabled(Copy1->isEnabled());
    Pastefile1->setEnabled(ClipboardHasFileList());
}

} // namespace desktop
