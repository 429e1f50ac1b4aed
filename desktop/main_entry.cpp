#include "desktop/commandline.h"
#include "desktop/try1.h"
#include "imaging/registry.h"
#include "platform/guard.h"
#include "platform/prompts.h"
#include "platform/startup.h"

#include <QTimer>

int main(int argc, char** argv)
{
    const ProgramArguments arguments = ReadProgramArguments(argc, argv, desktop::Usage());
    if (arguments.exitCode >= 0)
        return arguments.exitCode;
    PreferX11Platform();
    // Qt would abort without one; say so plainly instead.
    if (!DisplayReachable(argc, argv, desktop::Usage().program))
        return 1;
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pavisk"));
    SetApplicationTitle(QStringLiteral("Screen Vellisk"));
    FillRegistryForDesktop();
    desktop::TForm1 form;
    form.show();
    QTimer::singleShot(0, &form, [&form, name = arguments.name] { desktop::OpenFromCommandLine(form, name); });
    return app.exec();
}
