// Where the floating window's pictures come from and go: the default picture, drops,
// the open dialog, the clipboard, resampling to the drawn size and saving the default.
#include "capture/form2.h"

#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/png.h"
#include "imaging/registry.h"
#include "picwindow/picturesources.h"
#include "picwindow/tntimage.h"
#include "platform/picture_clipboard.h"
#include "platform/prompts.h"

#include <QAction>
#include <QFileInfo>

namespace capture {

QString FloatingOpenFilter()
{
    QStringList masks, kinds;
    for (const FormatDescriptor* format : PictureFormats()) {
        if (!format->openFilterLabel)
            continue;
        const QString mask = QStringLiteral("*.") + QLatin1String(format->extension);
        masks << mask;
        kinds << QStringLiteral("%1 (%2)|%2").arg(QLatin1String(format->openFilterLabel), mask);
    }
    return QStringLiteral("All images(%1)|%2|").arg(masks.join(','), masks.join(';')) + kinds.join('|');
}

void TForm2::FormCreate()
{
    // The window keeps its start size and fits the picture into it.
    QFileInfo info(DefaultName);
    if (info.exists() && !info.isDir())
        LoadFromFileByRegistry(Image1->Picture(), DefaultName);
}

void TForm2::LoadPictureFile(const QString& Path)
{
    // No current file is kept here, and a GIF plays by its own default.
    if (!::LoadPictureFile(Image1, Path, false))
        return;
    FitWindowToPicture(0);
}

void TForm2::DropComboTarget1Drop(const DropItems& items)
{
    if (LoadDroppedFileOrLink(items, [this](const QString& path) { LoadPictureFile(path); }))
        return;
    // Neither file nor link: the drop's bitmap, empty when only a metafile came. The
    // window keeps its size.
    auto bitmap = std::make_unique<TBitmap>();
    if (!items.bitmap.isNull())
        bitmap->SetImage(items.bitmap.convertToFormat(items.bitmap.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                                     : QImage::Format_BGR888));
    Image1->Picture()->AdoptGraphic(std::move(bitmap));
}

bool TForm2::OpenPictureDialog::Execute(QWidget* owner)
{
    QString chosen = CurrentPrompts().OpenFile(owner, QString(), Filter, QString(), QString());
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

void TForm2::Load1Click()
{
    OPD.Filter = FloatingOpenFilter();
    if (OPD.Execute(this))
        LoadPictureFile(OPD.FileName);
}

void TForm2::Paste1Click()
{
    if (!ClipboardHasPicture())
        return;
    // A paste that fails is silent.
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = PictureFromClipboard();
    } catch (const std::exception&) {
        return;
    }
    if (!graphic)
        return;
    Image1->Picture()->AdoptGraphic(std::move(graphic));
    setGeometry(x(), y(), Image1->DrawnWidth(), Image1->DrawnHeight());
    Image1->setGeometry(rect());
}

void TForm2::Resize1Click()
{
    StretchToRect(Image1->Picture()->Graphic(), Image1->PictureRect());
    Image1->update();
}

void TForm2::SAveasdefault1Click()
{
    std::unique_ptr<TBitmap> b = GraphicToBitmap(Image1->Picture()->Graphic(), true);
    if (!b || b->Empty())
        throw EInvalidGraphic(QStringLiteral("There is no picture to save"));
    // The copy holds the picture as it draws; marked transparent, the writer would key out
    // its bottom-left colour, which the window itself shows.
    b->SetTransparent(false);
    SaveAsPNG(b.get(), DefaultNameToWrite);
}

void TForm2::TntPopupMenu1Popup()
{
    Paste1->setEnabled(ClipboardHasPicture());
}

} // namespace capture
