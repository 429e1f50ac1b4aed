#include "capture/form2.h"
#include "capture/main.h"
#include "imaging/registry.h"
#include "platform/guard.h"
#include "platform/prompts.h"
#include "platform/startup.h"

int main(int argc, char** argv)
{
    PreferX11Platform();
    GuardedApplication app(argc, argv);
    // The title goes on each window and box by hand: a display name would be appended
    // to every caption.
    QApplication::setApplicationName(QStringLiteral("orvanecapture"));
    SetApplicationTitle(QStringLiteral("Orvane Capture"));
    FillRegistryForCapture();
    capture::TForm1 form;
    // The floating window comes next, hidden; its default picture is read now.
    capture::TForm2 floating(&form);
    form.SetFloatingWindow(&floating);
    form.show();
    return app.exec();
}
