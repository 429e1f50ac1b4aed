#include "capture/commandline.h"

#include "capture/main.h"
#include "platform/guard.h"
#include "platform/prompts.h"

#include <QFileInfo>

namespace capture {

ProgramUsage Usage()
{
    return {QStringLiteral("orvanecapture"), QStringLiteral("[FILE|FOLDER]"),
            QStringLiteral("Orvane Capture: picture viewer and screen grabber."),
            QStringLiteral("A FILE is shown as if it had been dropped on the window; a FOLDER is listed\n"
                           "and its first picture shown.")};
}

void OpenFromCommandLine(TForm1& form, const QString& name)
{
    if (name.isEmpty())
        return;
    const QUrl url = NameAsDropUrl(name);
    const QString dropped = url.isLocalFile() ? url.toLocalFile() : name;
    // A drop never carries a missing name, and the drop handler would take one for an
    // empty folder; it gets the message of a load that failed instead.
    if (!QFileInfo::exists(dropped)) {
        QString text = dropped + QChar(13) + QStringLiteral("Image failed to load!");
        if (url.isLocalFile())
            text += QChar(13) + QStringLiteral("The file does not exist.");
        ShowMessage(text);
        return;
    }
    RunGuarded([&] { form.DropFileTarget1Drop({dropped}); });
}

} // namespace capture
