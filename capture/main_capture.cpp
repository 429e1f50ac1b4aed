// Screen view and capture, and the picture's way to and from the clipboard.
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmapops.h"
#include "platform/picture_clipboard.h"
#include "platform/screengrab.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QThread>
#include <QToolTip>
#include <algorithm>
#include <exception>

namespace capture {

namespace {
// The capture pause, of which the first part lets our own windows repaint where menus were.
constexpr qint64 kCapturePauseMs = 500;
constexpr qint64 kCaptureSettleMs = 80;
} // namespace

void TForm1::Screenview1Click()
{
    TntPanel2->setGeometry(FilesWidth(), 0, ClientWidth() - FilesWidth(), ClientHeight());
    TntPanel2->setVisible(TntPanel2->isHidden());
    KeyShaper->ContentChanged();
}

void TForm1::waitBeforeCapture()
{
    // A menu closes before its command runs, but the server only hears of it when asked;
    // what it uncovers of this window (and of our other windows) must be painted again
    // before the screen is read. The exposures arrive shortly after the server unmaps it.
    QToolTip::hideText();
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    SyncWindowSystem();
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < kCaptureSettleMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
    KeyShaper->UpdateNow();
    SyncWindowSystem();
    // The rest of the pause blocks: other programs redraw meanwhile, this window does not.
    QThread::msleep(kCapturePauseMs - std::min<qint64>(settling.elapsed(), kCapturePauseMs));
}

namespace {
TRect ToScreen(QWidget* window, const TRect& r)
{
    return ClientRectToScreen([window](const QPoint& p) { return window->mapToGlobal(p); }, r);
}
} // namespace

void TForm1::captureThenCopy(const std::function<void(TBitmap& capture)>& use)
{
    std::unique_ptr<TBitmap> capture = NewBitmap(clNone);
    waitBeforeCapture();
    std::exception_ptr failure;
    try {
        use(*capture);
    } catch (...) {
        failure = std::current_exception();
    }
    ImageAlign1->update();
    capture.reset();
    Copy1Click();
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::CaptureWindow()
{
    FinishStandIn();
    captureThenCopy([this](TBitmap& capture) {
        CopyScreenRect(ToScreen(this, Rect(0, 0, ClientWidth(), ClientHeight())), &capture);
        if (!TntPanel2->isHidden())
            CurrentFile.clear();
        if (TGraphic* graphic = ImageAlign1->Picture()->Graphic())
            graphic->Assign(capture);
        else
            ImageAlign1->Picture()->SetGraphic(&capture);
        TntPanel2->hide();
    });
}

void TForm1::Capturewindow1Click()
{
    CaptureWindow();
    ImageAlign1->SetZoom(100);
    UpdateCaption();
}

void TForm1::CaptureImage()
{
    FinishStandIn();
    captureThenCopy([this](TBitmap& capture) {
        TGraphic* graphic = ImageAlign1->Picture()->Graphic();
        if (ImageAlign1->Proportional()) {
            // The view's rectangle with the window's origin: the command is only offered
            // while the view starts at the window's client origin.
            CopyScreenRect(ToScreen(this, ImageAlign1->PictureRect()), &capture);
            if (graphic)
                graphic->Assign(capture);
        } else {
            CopyScreenRect(ToScreen(this, Rect(0, 0, ClientWidth(), ClientHeight())), &capture);
            // On a scaled output the screen's pixels are finer than the view's points, where
            // the picture shows one pixel a point: the capture joins it in its own pixels.
            if (capture.Width() != ClientWidth() || capture.Height() != ClientHeight())
                HalftoneResample(ClientWidth(), ClientHeight(), &capture);
            std::unique_ptr<TBitmap> copy = GraphicToBitmap(graphic, true);
            if (copy) {
                copy->Canvas().Draw(HorzScrollBar->value(), VertScrollBar->value(), capture);
                graphic->Assign(*copy);
            }
        }
    });
}

void TForm1::Captureimage1Click()
{
    CaptureImage();
    ImageAlign1->SetZoom(100);
    UpdateCaption();
}

void TForm1::Copy1Click()
{
    FinishStandIn();
    CopyPictureToClipboard(ImageAlign1->Picture()->Graphic());
}

void TForm1::Pasteimage1Click()
{
    if (!ClipboardHasPicture())
        return;
    try {
        std::unique_ptr<TGraphic> pasted = PictureFromClipboard();
        if (!pasted)
            return;
        ImageAlign1->Picture()->AdoptGraphic(std::move(pasted));
        NudgeWidth();
        CurrentFile.clear();
        UpdateCaption();
    } catch (...) {
        // A paste fails without a word.
    }
}

void TForm1::Clearimage1Click()
{
    // The full reading of a stand-in must not bring the picture back.
    previewOf_.clear();
    ImageAlign1->Picture()->SetGraphic(nullptr);
    ImageAlign1->update();
    FormResize();
}

} // namespace capture
