#include "capture/commandline.h"
#include "capture/form2.h"
#include "capture/main.h"
#include "imaging/registry.h"
#include "platform/guard.h"
#include "platform/programfiles.h"
#include "platform/prompts.h"
#include "platform/startup.h"

#include <QTimer>

int main(int argc, char** argv)
{
    const ProgramArguments arguments = ReadProgramArguments(argc, argv, capture::Usage());
    if (arguments.exitCode >= 0)
        return arguments.exitCode;
    PreferX11Platform();
    // Qt would abort without one; say so plainly instead.
    if (!DisplayReachable(argc, argv, capture::Usage().program))
        return 1;
    GuardedApplication app(argc, argv);
    // The title goes on each window and box by hand: a display name would be appended
    // to every caption.
    QApplication::setApplicationName(QStringLiteral("orvanecapture"));
    SetApplicationTitle(QStringLiteral("Orvane Capture"));
    FillRegistryForCapture();
    capture::TForm1 form;
    // The floating window comes next, hidden; its default picture is read now.
    capture::TForm2 floating(&form, DefaultPicturePath(), DefaultPicturePathToWrite());
    form.SetFloatingWindow(&floating);
    form.show();
    // Opened from the running loop, as a drop arrives, so a failure's message has a window.
    QTimer::singleShot(0, &form, [&form, name = arguments.name] { capture::OpenFromCommandLine(form, name); });
    return app.exec();
}
