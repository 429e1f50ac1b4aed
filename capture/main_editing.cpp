// Editing and saving: quarter turns, resizing to the drawn size or to a given size,
// "Save", "Save as..." and "EXIT".
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/saving.h"
#include "platform/guard.h"
#include "platform/prompts.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>

namespace capture {

namespace {

// Runs its action when the scope ends, on success and failure alike.
template <class F>
struct Finally {
    F action;
    ~Finally() { action(); }
};
template <class F>
Finally(F) -> Finally<F>;

// Hands the number field's Enter and the label's click to the window.
class PanelEvents : public QObject {
public:
    PanelEvents(QObject* parent, std::function<void(int)> keyDown, std::function<void()> labelClick)
        : QObject(parent), keyDown_(std::move(keyDown)), labelClick_(std::move(labelClick))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && !qobject_cast<QLabel*>(watched)) {
            auto* k = static_cast<QKeyEvent*>(event);
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
                keyDown_(k->key());
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QLabel*>(watched)) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                labelClick_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> keyDown_;
    std::function<void()> labelClick_;
};

// The extension SaveByExtension ends up writing under, for a name and ".bmp".
QString NameWrittenFor(const QString& fileName) { return NameWrittenByExtension(fileName, QStringLiteral(".bmp")); }

} // namespace

void TForm1::connectEditingControls()
{
    connect(TntButton1, &QPushButton::clicked, this, Guarded([this] { TntButton1Click(); }));
    auto* events = new PanelEvents(
        this, [this](int key) { RunGuarded([&] { SpinEdit1KeyDown(key); }); },
        [this] { RunGuarded([&] { TntLabel1Click(); }); });
    SpinEdit1->installEventFilter(events);
    if (QLineEdit* edit = SpinEdit1->findChild<QLineEdit*>())
        edit->installEventFilter(events);
    TntLabel1->installEventFilter(events);
    TntLabel1->setCursor(Qt::PointingHandCursor);
}

void TForm1::turnPicture(bool right)
{
    FinishStandIn();
    TGraphic* graphic = ImageAlign1->Picture()->Graphic();
    if (!graphic)
        return;
    Finally cleanup{[this] {
        NudgeWidth();
        ImageAlign1->update();
        ImageAlign1->repaint();
        UpdateCaption();
    }};
    // A photo as read from its file turns on its compressed blocks, losing nothing.
    if (graphic->TurnLosslessly(right))
        return;
    std::unique_ptr<TBitmap> copy = GraphicToBitmap(graphic, true);
    if (right)
        RotateRight(copy.get());
    else
        RotateLeft(copy.get());
    graphic->Assign(*copy);
}

void TForm1::Rotateright1Click() { turnPicture(true); }

void TForm1::Rotateleft1Click() { turnPicture(false); }

void TForm1::Resize1Click()
{
    FinishStandIn();
    StretchToRect(ImageAlign1->Picture()->Graphic(), ImageAlign1->LastPictureRect);
    ImageAlign1->update();
    ImageAlign1->SetZoom(100);
    FormResize();
}

void TForm1::Resizeto1Click()
{
    TntPanel1->setVisible(TntPanel1->isHidden());
    if (!TntPanel1->isHidden()) {
        TntPanel1->raise();
        SpinEdit1->setFocus();
        // Typing replaces the size, as an edit field entered this way does.
        SpinEdit1->selectAll();
    }
}

int TForm1::ResizeToValue() const
{
    return ResizeToValueOf(SpinEdit1->cleanText(), SpinEdit1->minimum(), SpinEdit1->maximum());
}

int TForm1::ResizeToValueOf(const QString& Text, int Minimum, int Maximum)
{
    const QString text = Text.trimmed();
    bool whole = false;
    const qlonglong value = text.toLongLong(&whole);
    if (whole)
        return int(std::clamp<qlonglong>(value, Minimum, Maximum));
    // A whole number too long for 64 bits is still past the bound on its side.
    const bool sign = text.startsWith(u'-') || text.startsWith(u'+');
    const QStringView digits = QStringView(text).mid(sign ? 1 : 0);
    if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return text.startsWith(u'-') ? Minimum : Maximum;
    return Minimum;
}

void TForm1::TntButton1Click()
{
    const uint8_t mode = M1->isChecked() ? FitLongerSide : H1->isChecked() ? FitByHeight : FitByWidth;
    const int value = ResizeToValue();
    Finally cleanup{[this] {
        FormResize();
        TntPanel1->hide();
    }};
    FinishStandIn();
    TGraphic* graphic = ImageAlign1->Picture()->Graphic();
    if (!graphic)
        return;
    std::unique_ptr<TBitmap> copy = GraphicToBitmap(graphic, true);
    TRect target;
    FitSize(copy.get(), mode, value, target);
    if (copy->Transparent())
        ResampleToRect(copy.get(), target, HalftoneFilter);
    else
        // An opaque copy redrawn onto white is the same copy: average it directly.
        HalftoneResample(target.Width(), target.Height(), copy.get());
    graphic->Assign(*copy);
    ImageAlign1->update();
}

void TForm1::SpinEdit1KeyDown(int Key)
{
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        TntButton1->click();
}

void TForm1::TntLabel1Click() { TntPanel1->hide(); }

void TForm1::Save1Click()
{
    FinishStandIn();
    if (CurrentFile.isEmpty()) {
        if (SAveas1->isEnabled())
            SAveas1->trigger();
        return;
    }
    TGraphic* graphic = ImageAlign1->Picture()->Graphic();
    if (!graphic)
        return;
    QString target = CurrentFile;
    if (QFileInfo(target).isFile() && DONOT->isChecked())
        target = UniqueFileName(CurrentFile);
    try {
        // Always the picture's own kind, whatever the name says; written beside and
        // renamed over, so a failure leaves any old file whole.
        graphic->SaveToFile(target);
    } catch (const Exception&) {
        if (SAveas1->isEnabled())
            SAveas1->trigger();
    }
}

void TForm1::SAveas1Click()
{
    FinishStandIn();
    // The picture's own folder; a picture from no file starts in the listed folder.
    const QString folder = CurrentFile.isEmpty() ? CurrentFolder : QFileInfo(CurrentFile).absolutePath();
    const QString name = CurrentPrompts().SaveFile(this, SaveDialogTitle, SaveDialogFilter, SaveDialogDefaultExt,
                                                   folder, true);
    if (name.isEmpty())
        return;
    std::unique_ptr<TBitmap> copy = GraphicToBitmap(ImageAlign1->Picture()->Graphic(), true);
    if (!copy)
        return;
    // The dialog asked about the name it was given; a name changed to ".bmp" is asked about here.
    const QString written = NameWrittenFor(name);
    if (written != name && QFileInfo::exists(written) &&
        !CurrentPrompts().Question(this, ApplicationTitle(),
                                   QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(written)))
        return;
    SaveByExtension(copy.get(), name, QStringLiteral(".bmp"));
}

void TForm1::EXIT1Click() { close(); }

} // namespace capture
