#pragma once
// Screen copies through the desktop portal's Screenshot service: in a Wayland session the
// X server (XWayland) sees only X11 windows, the compositor sees everything.
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QDBusConnection;
class TBitmap;

struct PortalPicture {
    enum Status {
        Taken,       // image holds the whole screen
        Refused,     // the user or the desktop said no (Response 1 or 2)
        Unavailable, // no portal, no Screenshot interface, or no answer in time
        Unreadable,  // the answer named no file, or one that is no PNG picture
    };
    Status status = Unavailable;
    bool timedOut = false; // Unavailable because no answer came in time
    QImage image;
    QString detail;
};

// Asks for the whole screen without the portal's options dialog and reads the file of the
// answer with our PNG reader. The file is removed afterwards when it lies in a temporary
// folder (the portal made it for this request alone).
PortalPicture TakePortalScreenshot(const QDBusConnection& bus, int timeoutMs);

// The part of a whole-screen picture that shows rect of a layout of layoutSize (XWayland's
// root coordinates, the compositor's layout in logical pixels), in the picture's own
// pixels: a picture larger than the layout (outputs scaled above 1) gives a part that many
// times larger than rect, as the screen copy on X11 does under scaling. Parts of rect
// outside the picture are black.
QImage CropToLayoutRect(const QImage& whole, const QSize& layoutSize, const QRect& rect);

// The portal road of the screen copy. True when bitmap holds rect; false when the caller
// should read the X server instead (the user is told once per run what that cannot show).
// A refused request shows its message once per run and throws ESilentAbort (platform/guard.h).
// A portal that once gave no answer in time is not asked again in this run.
bool CopyScreenRectThroughPortal(const QRect& rect, const QSize& layoutSize, TBitmap* bitmap,
                                 int timeoutMs = 30000);

// How long the portal took to answer the last request, in milliseconds (for measuring).
double LastPortalAnswerMs();
