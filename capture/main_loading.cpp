// Loading a picture file into the view, and the caption that reports on it.
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/registry.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <memory>

namespace capture {

void TForm1::LoadPicture(TImageAlign* View, const QString& Path)
{
    // The open error goes back to the caller untouched; the handle is closed at once.
    const QByteArray data = ReadWholeFile(Path);
    TGraphicClass kind = GraphicClassForFile(Path);
    // Extensions the fixed table does not know are read by the registry's reader, so
    // every listed file can show.
    if (!kind)
        kind = FindGraphicClassByExtension(ExtractFileExt(Path).mid(1));
    std::unique_ptr<TGraphic> picture = kind ? kind->create() : nullptr;
    try {
        if (!picture)
            throw EInvalidGraphic(QStringLiteral("Unknown picture file extension"));
        picture->LoadFromBytes(data, Path);
        View->Picture()->SetGraphic(nullptr);
        View->update();
        NudgeWidth();
        View->Picture()->SetGraphic(picture.get());
        View->update();
        CurrentFile = Path;
    } catch (...) {
        ShowMessage(Path + QChar(13) + QStringLiteral("Image failed to load!"));
    }
    picture.reset();
    FormResize();
}

void TForm1::UpdateCaption(QObject* Sender)
{
    Q_UNUSED(Sender);
    TTntPicture* picture = ImageAlign1->Picture();
    if (ImageAlign1->Proportional()) {
        vRange_ = 0;
        hRange_ = 0;
    } else {
        vRange_ = picture->Height();
        hRange_ = picture->Width();
    }
    LayoutClient();
    if (!picture->Graphic())
        return;
    const int drawnW = ImageAlign1->DrawnWidth();
    const int drawnH = ImageAlign1->DrawnHeight();
    setWindowTitle(QStringLiteral(" [%1 x %2] [%3 x %4] [%5] %6")
                       .arg(drawnW)
                       .arg(drawnH)
                       .arg(picture->Width())
                       .arg(picture->Height())
                       .arg(ImageAlign1->Zoom())
                       .arg(CurrentFile));
}

void TForm1::FormResize()
{
    const bool shift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    if (!ImageAlign1->Picture()->Graphic() || !TntPanel2->isHidden() || shift)
        setWindowTitle(QStringLiteral("Window size: %1 x %2").arg(ClientWidth() - FilesWidth()).arg(ClientHeight()));
    else
        UpdateCaption(this);
}

void TForm1::ImageAlign1Zooming() { FormResize(); }

void TForm1::NudgeWidth()
{
    resize(width() + 10, height());
    resize(width() - 10, height());
    repaint();
}

} // namespace capture
