#include "platform/portal/portal.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <functional>

namespace {

bool MeansNoPortal(const QString& error)
{
    static const char* const names[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownMethod",  "org.freedesktop.DBus.Error.UnknownInterface",
        "org.freedesktop.DBus.Error.UnknownObject",  "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.NotSupported",
    };
    for (const char* n : names)
        if (error == QLatin1String(n))
            return true;
    return false;
}

// Receives the Response signal of one request.
class ResponseListener : public QObject {
    Q_OBJECT
public:
    bool got = false;
    uint code = 2;
    QVariantMap results;
    QEventLoop* loop = nullptr;

public slots:
    void onResponse(uint response, const QVariantMap& res)
    {
        got = true;
        code = response;
        results = res;
        if (loop)
            loop->quit();
    }
};

bool Listen(QDBusConnection bus, const QString& path, ResponseListener* listener)
{
    return bus.connect(QString::fromLatin1(kPortalService), path, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), listener, SLOT(onResponse(uint, QVariantMap)));
}

void StopListening(QDBusConnection bus, const QString& path, ResponseListener* listener)
{
    bus.disconnect(QString::fromLatin1(kPortalService), path, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), listener, SLOT(onResponse(uint, QVariantMap)));
}

} // namespace

QString PortalToken(const char* prefix)
{
    static uint counter = 0;
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefix))
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate() & 0xffffff);
}

QString PortalObjectPath(const QDBusConnection& bus, const char* kind, const QString& token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/%2/%3/%4").arg(QLatin1String(kPortalPath), QLatin1String(kind), sender, token);
}

PortalAnswer CallPortalRequest(const QDBusConnection& bus, const QString& interface, const QString& method,
                               const QVariantList& leading, QVariantMap options, int timeoutMs)
{
    PortalAnswer answer;
    if (!bus.isConnected()) {
        answer.error = QStringLiteral("no session bus");
        return answer;
    }
    QDeadlineTimer deadline(timeoutMs);
    const QString token = PortalToken("orvane");
    options.insert(QStringLiteral("handle_token"), token);
    QString requestPath = PortalObjectPath(bus, "request", token);

    ResponseListener listener;
    QEventLoop loop;
    listener.loop = &loop;
    Listen(bus, requestPath, &listener);

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                       QString::fromLatin1(kPortalPath), interface, method);
    QVariantList args = leading;
    args << options;
    call.setArguments(args);
    // Asynchronous, so that a portal living in this same thread (tests) can answer.
    QDBusPendingCall pending = bus.asyncCall(call, int(qMax<qint64>(1, deadline.remainingTime())));
    QDBusPendingCallWatcher watcher(pending);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    auto waitUntil = [&](const std::function<bool()>& done) {
        while (!done() && !deadline.hasExpired()) {
            timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        timer.stop();
    };

    waitUntil([&] { return watcher.isFinished() || listener.got; });
    if (watcher.isFinished() && watcher.isError()) {
        StopListening(bus, requestPath, &listener);
        answer.error = watcher.error().name();
        answer.status = MeansNoPortal(answer.error) ? PortalAnswer::Unavailable : PortalAnswer::Failed;
        if (answer.error == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            answer.status = PortalAnswer::TimedOut;
        return answer;
    }
    if (!listener.got && watcher.isFinished()) {
        // Portals older than the handle_token option pick their own path.
        QDBusPendingReply<QDBusObjectPath> reply = pending;
        QString given = reply.isValid() ? reply.value().path() : QString();
        if (!given.isEmpty() && given != requestPath) {
            StopListening(bus, requestPath, &listener);
            requestPath = given;
            Listen(bus, requestPath, &listener);
        }
    }
    waitUntil([&] { return listener.got; });
    StopListening(bus, requestPath, &listener);
    if (!listener.got) {
        answer.status = PortalAnswer::TimedOut;
        if (!watcher.isFinished()) {
            answer.error = QStringLiteral("no answer from the portal");
        } else {
            // Ask the portal to drop the request we stop waiting for.
            QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), requestPath,
                                                                QStringLiteral("org.freedesktop.portal.Request"),
                                                                QStringLiteral("Close"));
            bus.send(close);
        }
        return answer;
    }
    answer.status = PortalAnswer::Answered;
    answer.code = listener.code;
    answer.results = listener.results;
    return answer;
}

#include "portal.moc"
