// The main window's side of the floating window: "Orvane" shows and hides it, and a key
// pressed with Shift held hands it the keyboard.
#include "capture/form2.h"
#include "capture/main.h"
#include "platform/windowsystem.h"

namespace capture {

void TForm1::SetFloatingWindow(TForm2* window)
{
    Form2 = window;
    ShiftHandOver = [this](int, Qt::KeyboardModifiers) {
        if (Form2 && Form2->isVisible())
            Form2->BringToFront();
    };
}

void TForm1::Logo1Click()
{
    if (!Form2)
        return;
    Form2->setVisible(!Form2->isVisible());
    if (Form2->isVisible())
        Form2->BringToFront();
    // The colour key comes back on with every toggle, whatever "Transparency" left.
    Form2->ColorKey()->SetKey(qRgb(255, 255, 255));
    Form2->ColorKey()->SetEnabled(true);
}

} // namespace capture
