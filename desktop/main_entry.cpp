#include "desktop/try1.h"
#include "imaging/registry.h"
#include "platform/guard.h"
#include "platform/prompts.h"
#include "platform/startup.h"

int main(int argc, char** argv)
{
    PreferX11Platform();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pavisk"));
    SetApplicationTitle(QStringLiteral("Screen Vellisk"));
    FillRegistryForDesktop();
    desktop::TForm1 form;
    form.show();
    return app.exec();
}
