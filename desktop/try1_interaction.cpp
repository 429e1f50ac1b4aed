// Keys, the mouse wheel, dragging and the remaining menu commands.
#include "desktop/try1.h"

#include "imaging/bitmapops.h"
#include "imaging/formats/frameplayer.h"
#include "picwindow/tntimage.h"
#include "platform/prompts.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWheelEvent>

namespace desktop {

QString KeyHelpText()
{
    static const char* const lines[] = {
        "KEY FUNCTIONS: ",
        "",
        "ESC - to close",
        "LEFT / RIGHT - alphablending",
        "UP / DOWN - sizing",
        "MOUSE WHEEL - change animated GIF speed",
        "",
        "CTRL + C - copy currently loaded file",
        "CTRL + D - set current image as default",
        "CTRL + F - load a selected file",
        "CTRL + H - this help",
        "CTRL + M - minimize",
        "CTRL + T - change transparency",
        "CTRL + V - paste a copied file",
        "CTRL + RIGHT - rotate image ",
        "SHIFT + CTRL + H - hide/show",
        "SHIFT + CTRL + T - click through",
    };
    QStringList all;
    for (const char* line : lines)
        all << QString::fromLatin1(line);
    return all.join(QChar(13));
}

int NextGifSpeed(int speed, int wheelDelta)
{
    return std::clamp(wheelDelta > 0 ? speed - 10 : speed + 10, 0, 1000);
}

void TForm1::FormKeyDown(QKeyEvent* event)
{
    const int key = event->key();
    if (event->modifiers() & Qt::ControlModifier) {
        if (key == Qt::Key_Right) {
            TGraphic* g = TNTImageRect1->Picture()->Graphic();
            if (!g)
                return;
            if (dynamic_cast<TAnimationControl*>(g) && g->FrameCount() > 1) {
                ShowMessage(QStringLiteral("Cannot rotate an animated gif!"));
                return;
            }
            RotateGraphicRight(g, 0);
            TNTImageRect1->Picture()->Changed();
            TNTImageRect1->update();
        } else if (key == Qt::Key_H) {
            ShowMessage(KeyHelpText());
        }
        return;
    }
    if (key == Qt::Key_Escape) {
        close();
        return;
    }
    HandleArrowKey(key, height(), opacity_, [this](int delta) { FitWindowToPicture(delta); },
                   [this](int value) { SetOpacity(value); });
}

void TForm1::FormMouseWheel(QWheelEvent* event)
{
    int delta = event->angleDelta().y();
    // Qt's xcb platform reports the wheel turned with Alt held as a sideways turn.
    if (delta == 0 && (event->modifiers() & Qt::AltModifier))
        delta = event->angleDelta().x();
    if (delta == 0)
        return; // a sideways wheel is another message
    TGraphic* g = TNTImageRect1->Picture()->Graphic();
    if (auto* animation = dynamic_cast<TAnimationControl*>(g)) // GIF, WebP, JPEG XL
        animation->SetAnimationSpeed(NextGifSpeed(animation->AnimationSpeed(), delta));
}

void TForm1::TNTImageRect1MouseDown(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        DragWindowWithMouse(this);
}

void TForm1::ransparency1Click()
{
    SwitchTransparency(this, TNTImageRect1, shaper_);
}

void TForm1::minimizeWhenActive()
{
    if (QGuiApplication::applicationState() == Qt::ApplicationActive || isActiveWindow())
        showMinimized();
}

void TForm1::MInimize1Click()
{
    minimizeWhenActive();
}

void TForm1::Quit1Click()
{
    close();
}

} // namespace desktop
