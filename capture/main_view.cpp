// View settings: zoom keys, fitting, alignment, window size, colour and wheel scrolling.
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "platform/prompts.h"

#include <QAction>
#include <QListWidget>
#include <QScrollBar>
#include <QTextEdit>

namespace capture {

// While the Help widget is showing, keys do nothing here. Otherwise the three parts below are
// tested one after another, not as alternatives, so one key press can reach the Shift hand-over as
// well as a zoom step.
void TForm1::FormKeyDown(int Key, Qt::KeyboardModifiers Shift)
{
    if (!Help->isHidden())
        return;
    if (Shift & Qt::ControlModifier) {
        switch (Key) {
        case Qt::Key_Up:
            ImageAlign1->SetZoom(ImageAlign1->Zoom() - 1);
            break;
        case Qt::Key_Down:
            ImageAlign1->SetZoom(ImageAlign1->Zoom() + 1);
            break;
        case Qt::Key_Home:
            ImageAlign1->SetZoom(100);
            break;
        case Qt::Key_Z:
            if (!CurrentFile.isEmpty())
                LoadPicture(ImageAlign1, CurrentFile);
            break;
        default:
            break;
        }
    }
    // Other Qt modifiers, such as the keypad flag, are masked out and do not stop the arrows from
    // changing file. Ctrl+Up has already zoomed above; Ctrl stays in the mask, so it does not also
    // step to another picture.
    const auto held = Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (held == Qt::NoModifier && Files->count() > 0) {
        if (Key == Qt::Key_Up)
            ShowPrevious();
        else if (Key == Qt::Key_Down)
            ShowNext();
    }
    // Qt leaves Shift out of the Shift key's own press; it is held all the same.
    if (((Shift & Qt::ShiftModifier) || Key == Qt::Key_Shift) && ShiftHandOver)
        ShiftHandOver(Key, Shift);
}

void TForm1::SetScrollBarsVisible(bool Value)
{
    hBarVisible_ = Value;
    vBarVisible_ = Value;
    LayoutClient();
}

// Width selects the preset and is also its long side; a value not listed leaves the window alone.
// With Portrait1 checked the sides swap, so 1280 gives a client area 720 wide and 1280 high.
void TForm1::SetWindowPreset(int Width)
{
    int height = 0;
    switch (Width) {
    case 640: height = 480; break;
    case 800: height = 600; break;
    case 1024: height = 768; break;
    case 1280: height = 720; break;
    default: return;
    }
    if (Portrait1->isChecked()) {
        SetClientWidth(height);
        SetClientHeight(Width);
    } else {
        SetClientWidth(Width);
        SetClientHeight(height);
    }
}

void TForm1::Proportionalview1Click()
{
    ImageAlign1->SetProportional(Proportionalview1->isChecked());
    // The bars are switched on first and the menu item is then checked to agree, because
    // Noscrollbars1Click passes its checked state on as "visible".
    SetScrollBarsVisible(true);
    Noscrollbars1->setChecked(true);
    // repaint() paints at once, where update() would only queue it, so the scroll ranges are
    // worked out after the new drawing.
    ImageAlign1->repaint();
    UpdateScrollRanges();
    UpdateCaption(this);
}

void TForm1::Noscrollbars1Click() { SetScrollBarsVisible(Noscrollbars1->isChecked()); }

// The menu action carries the enum value as an integer in its data, so the numbers stored there
// must match THAlign.
void TForm1::Left1Click(QAction* Sender) { ImageAlign1->SetImageHAlign(static_cast<THAlign>(Sender->data().toInt())); }

void TForm1::op1Click(QAction* Sender) { ImageAlign1->SetImageVAlign(static_cast<TVAlign>(Sender->data().toInt())); }

void TForm1::N1280x7201Click(QAction* Sender) { SetWindowPreset(Sender->data().toInt()); }

void TForm1::Fitwindow1Click()
{
    SetClientWidth(ImageAlign1->LastDrawnWidth);
    SetClientHeight(ImageAlign1->LastDrawnHeight);
}

void TForm1::Switch1Click()
{
    // The old width is kept because the next call replaces it: 800 by 600 becomes 600 by 800.
    const int w = ClientWidth();
    SetClientWidth(ClientHeight());
    SetClientHeight(w);
}

void TForm1::Backgroundcolour1Click()
{
    if (std::optional<QColor> chosen = CurrentPrompts().ChooseColor(this, Color()))
        SetColor(*chosen);
}

void TForm1::ransparency1Click()
{
    ImageAlign1->SetTransparent(!ImageAlign1->Transparent());
    ImageAlign1->update();
}

void TForm1::TntFormMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta)
{
    // A positive delta lowers the position: from 300, a delta of 120 moves the bar to 180.
    QScrollBar* bar = (Shift & Qt::ShiftModifier) ? HorzScrollBar : VertScrollBar;
    // The bar keeps its position within its range.
    bar->setValue(bar->value() - WheelDelta);
}

} // namespace capture
