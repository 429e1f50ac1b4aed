#include "desktop/commandline.h"

#include "desktop/try1.h"
#include "picwindow/floatbehaviour.h"
#include "platform/guard.h"

#include <QMimeData>

namespace desktop {

ProgramUsage Usage()
{
    return {QStringLiteral("pavisk"), QStringLiteral("[FILE|URL]"),
            QStringLiteral("Screen Vellisk: a see-through picture on the desktop."),
            QStringLiteral("A FILE or a picture URL is taken as if it had been dropped on the window.")};
}

void OpenFromCommandLine(TForm1& form, const QString& name)
{
    if (name.isEmpty())
        return;
    // The same data a file manager or a browser would drop.
    QMimeData data;
    data.setUrls({NameAsDropUrl(name)});
    const DropItems items = DropItemsFromMimeData(&data);
    RunGuarded([&] { form.DropComboTarget1Drop(items); });
}

} // namespace desktop
