/*
 * Asks the portal for a picture of the whole screen, cuts the wanted rectangle out of it and
 * stores that in a TBitmap. CopyScreenRectThroughPortal drives the path: TakePortalScreenshot
 * sends the request and loads the file named in the answer, then CropToLayoutRect maps layout
 * coordinates to picture pixels. Two variables outlive a call: the duration of the last request
 * and the flag that stops further requests after a timeout.
 */
#include "platform/portal/portalscreenshot.h"

#include "imaging/bitmap.h"
#include "imaging/formats/png.h"
#include "platform/guard.h"
#include "platform/portal/portal.h"
#include "platform/portal/session.h"

#include <QDir>
#include <algorithm>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>
#include <QUrl>

namespace {

double lastAnswerMs = 0;
bool portalSilent = false; // gave no answer in time once: each capture would wait again

bool InTemporaryFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The added slash keeps a sibling such as /tmpfiles from counting as part of /tmp; the
    // equality test covers files lying directly in the folder.
    for (const QString& temp : {QDir::tempPath(), QStringLiteral("/tmp"),
                                QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)})
        if (!temp.isEmpty() && (folder == temp || folder.startsWith(temp + QLatin1Char('/'))))
            return true;
    return false;
}

} // namespace

double LastPortalAnswerMs()
{
    return lastAnswerMs;
}

PortalPicture TakePortalScreenshot(const QDBusConnection& bus, int timeoutMs)
{
    PortalPicture picture;
    QElapsedTimer clock;
    clock.start();
    PortalAnswer answer = CallPortalRequest(bus, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                            QStringLiteral("Screenshot"), {QString() /* no parent window */},
                                            {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), true}},
                                            timeoutMs);
    // Taken before the status is looked at, so failed and timed-out requests are measured too.
    lastAnswerMs = clock.nsecsElapsed() / 1e6;
    if (answer.status != PortalAnswer::Answered) {
        picture.status = PortalPicture::Unavailable;
        picture.timedOut = answer.status == PortalAnswer::TimedOut;
        picture.detail = answer.error;
        return picture;
    }
    if (answer.code != 0) {
        picture.status = PortalPicture::Refused;
        return picture;
    }
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    const QString path = uri.isLocalFile() ? uri.toLocalFile() : QString();
    // Unreadable holds until a non-null image has been loaded; an exception or an empty picture
    // therefore leaves it in place.
    picture.status = PortalPicture::Unreadable;
    if (path.isEmpty()) {
        picture.detail = QStringLiteral("the answer names no local file");
        return picture;
    }
    try {
        TPNGObject png;
        png.LoadFromFile(path);
        picture.image = png.Image();
        if (!picture.image.isNull())
            picture.status = PortalPicture::Taken;
    } catch (const std::exception& e) {
        picture.detail = QString::fromUtf8(e.what());
    }
    // Placed after the try block so that a file the reader rejected is removed as well. A file the
    // portal saved elsewhere stays.
    if (InTemporaryFolder(path))
        QFile::remove(path);
    return picture;
}

QImage CropToLayoutRect(const QImage& whole, const QSize& layoutSize, const QRect& rect)
{
    if (rect.isEmpty())
        return {};
    // The picture spans the whole layout at the finest output's scale; the part keeps that
    // resolution, so no pixel of it is resampled here.
    const bool known = !whole.isNull() && !layoutSize.isEmpty();
    // A picture 2880 wide for a layout 1440 wide gives 2.0. Without a usable picture or layout the
    // scale is 1, and the result is a black image of rect's own size.
    const double sx = known ? double(whole.width()) / layoutSize.width() : 1.0;
    const double sy = known ? double(whole.height()) / layoutSize.height() : 1.0;
    // Both corners are rounded rather than the size, so neighbouring rects meet without gap or
    // overlap. At scale 1.5, x 1 with width 1 covers pixels 2 to 3, and the rect starting at x 2
    // begins at 3.
    const QPoint topLeft(qRound(rect.x() * sx), qRound(rect.y() * sy));
    const QPoint end(qRound((rect.x() + rect.width()) * sx), qRound((rect.y() + rect.height()) * sy));
    // A thin rect in a scaled-down picture can round to nothing; it still gets one pixel.
    const QRect source(topLeft, QSize(std::max(1, end.x() - topLeft.x()), std::max(1, end.y() - topLeft.y())));
    QImage out(source.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(Qt::black);
    const QRect inside = known ? source & whole.rect() : QRect();
    if (!inside.isEmpty()) {
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // With source starting at x -10 and the picture at 0, inside starts at 0 and is drawn at
        // 10, leaving ten black columns on the left.
        p.drawImage(inside.topLeft() - source.topLeft(), whole, inside);
    }
    return out;
}

bool CopyScreenRectThroughPortal(const QRect& rect, const QSize& layoutSize, TBitmap* bitmap, int timeoutMs)
{
    if (portalSilent)
        return false;
    PortalPicture picture = TakePortalScreenshot(QDBusConnection::sessionBus(), timeoutMs);
    // Only a timeout sets the flag. A portal that fails at once costs no wait, so it is asked
    // again next time.
    portalSilent = picture.timedOut;
    switch (picture.status) {
    case PortalPicture::Taken:
        bitmap->SetTransparent(false);
        bitmap->SetImage(CropToLayoutRect(picture.image, layoutSize, rect).convertToFormat(QImage::Format_BGR888),
                         TPixelFormat::pf24bit);
        return true;
    case PortalPicture::Refused:
        ShowNoteOnce(QStringLiteral("capture-refused"), QStringLiteral("Screen capture was refused by the desktop."));
        // Returning false would send the caller to the X server after a refusal; the exception
        // ends the capture instead, even when the note was already shown.
        throw ESilentAbort();
    case PortalPicture::Unreadable:
        ShowNoteOnce(QStringLiteral("capture-unreadable"),
                     QStringLiteral("The desktop's screen capture gave no readable picture: captures show only the "
                                    "windows of X11 programs."));
        return false;
    case PortalPicture::Unavailable:
        break;
    }
    ShowNoteOnce(QStringLiteral("capture-unavailable"),
                 QStringLiteral("This Wayland desktop offers no screen capture to programs: captures show only the "
                                "windows of X11 programs, other windows come out black."));
    return false;
}
