#include "platform/portal/portalscreenshot.h"

#include "imaging/bitmap.h"
#include "imaging/formats/png.h"
#include "platform/guard.h"
#include "platform/portal/portal.h"
#include "platform/portal/session.h"

#include <QDir>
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
    if (InTemporaryFolder(path))
        QFile::remove(path);
    return picture;
}

QImage CropToLayoutRect(const QImage& whole, const QSize& layoutSize, const QRect& rect)
{
    if (rect.isEmpty())
        return {};
    QImage out(rect.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    if (whole.isNull() || layoutSize.isEmpty())
        return out;
    // The picture spans the whole layout; a larger one holds the outputs' own pixels.
    const double sx = double(whole.width()) / layoutSize.width();
    const double sy = double(whole.height()) / layoutSize.height();
    if (whole.size() == layoutSize) {
        QPainter p(&out);
        p.drawImage(QPoint(0, 0), whole, rect);
        return out;
    }
    const QRectF source(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(rect.size())), whole, source);
    return out;
}

bool CopyScreenRectThroughPortal(const QRect& rect, const QSize& layoutSize, TBitmap* bitmap, int timeoutMs)
{
    if (portalSilent)
        return false;
    PortalPicture picture = TakePortalScreenshot(QDBusConnection::sessionBus(), timeoutMs);
    portalSilent = picture.timedOut;
    switch (picture.status) {
    case PortalPicture::Taken:
        bitmap->SetTransparent(false);
        bitmap->SetImage(CropToLayoutRect(picture.image, layoutSize, rect).convertToFormat(QImage::Format_BGR888),
                         TPixelFormat::pf24bit);
        return true;
    case PortalPicture::Refused:
        ShowNoteOnce(QStringLiteral("capture-refused"), QStringLiteral("Screen capture was refused by the desktop."));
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
