#include "capture/commandline.h"

#include "capture/main.h"
#include "platform/guard.h"
#include "platform/prompts.h"
#include "platform/windowsystem.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace capture {

ProgramUsage Usage()
{
    return {QStringLiteral("orvanecapture"), QStringLiteral("[FILE|FOLDER]"),
            QStringLiteral("Orvane Capture: picture viewer and screen grabber."),
            QStringLiteral("A FILE is shown and its folder listed with it selected, so Up and Down step\n"
                           "through the folder; a FOLDER is listed and its first picture shown.")};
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
    // What "Open with" gives: the file's folder is listed with the file selected, so Up
    // and Down step from it. Listed once the picture is on screen, which in a folder of
    // many thousands would otherwise wait for the listing.
    if (!QFileInfo(dropped).isDir()) {
        FlushWindowSystem();
        QTimer::singleShot(0, &form, [form = QPointer<TForm1>(&form), dropped] {
            if (form)
                form->ListFolderOf(dropped);
        });
    }
}

} // namespace capture
