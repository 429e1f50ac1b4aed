#pragma once
// A private D-Bus session bus and a desktop portal of our own on it, for the tests of the
// portal roads: it offers the global shortcuts and screenshot interfaces, answers as a
// test tells it to, records what it was asked, and fires shortcuts on demand.
#include "platform/portal/portal.h"
#include "platform/portal/portalshortcuts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryFile>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>

namespace portalsupport {

// One dbus-daemon for the whole test process; it dies with the process. Exported as the
// session bus so code that asks for the session bus finds it.
struct PrivateBus {
    QString address;
    QString error;
    bool ok() const { return !address.isEmpty(); }

    static PrivateBus& Instance()
    {
        static PrivateBus bus = [] {
            PrivateBus b;
            QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
            if (daemon.isEmpty()) {
                b.error = QStringLiteral("dbus-daemon is not installed");
                return b;
            }
            // No service folders: nothing may be started on demand, the real portal least of all.
            auto* config = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/portal-bus-XXXXXX.conf"));
            if (!config->open()) {
                b.error = QStringLiteral("cannot write the bus configuration");
                return b;
            }
            config->write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
            config->flush();
            auto* p = new QProcess; // kept until exit; the daemon follows this process out
            p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
            p->start(daemon, {QStringLiteral("--config-file=") + config->fileName(), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
            if (!p->waitForStarted(5000) || !p->waitForReadyRead(5000)) {
                b.error = QStringLiteral("dbus-daemon did not start");
                return b;
            }
            b.address = QString::fromUtf8(p->readLine()).trimmed();
            qputenv("DBUS_SESSION_BUS_ADDRESS", b.address.toUtf8());
            return b;
        }();
        return bus;
    }

    // A connection of its own (tests keep the portal and the client apart).
    QDBusConnection Connect(const QString& name) const { return QDBusConnection::connectToBus(address, name); }
};

#define REQUIRE_PRIVATE_BUS()                                                                       \
    do {                                                                                          \
        if (!portalsupport::PrivateBus::Instance().ok())                                          \
            GTEST_SKIP() << "no private D-Bus bus: "                                              \
                         << portalsupport::PrivateBus::Instance().error.toStdString() << "; skipping"; \
    } while (0)

class FakePortal : public QDBusVirtualObject {
public:
    // What it offers and how it answers.
    bool offerShortcuts = true;
    bool offerScreenshot = true;
    bool answer = true;            // false: accept requests but never send a Response
    uint bindCode = 0;             // Response code of BindShortcuts
    QStringList leaveUnbound;      // shortcut ids it does not take
    uint screenshotCode = 0;       // Response code of Screenshot
    QString screenshotUri;         // the "uri" it answers with
    int screenshotDelayMs = 0;     // how long it takes to answer
    bool ignoreHandleToken = false; // as portals before the option: request paths of its own

    // What it was asked.
    QStringList calls;             // "Interface.Method" in order
    QList<PortalShortcutEntry> boundRequest;
    QVariantMap screenshotOptions;
    QString sessionPath;
    bool sessionClosed = false;

    explicit FakePortal(const QDBusConnection& bus) : bus_(bus) { RegisterPortalShortcutTypes(); }
    ~FakePortal() override { Stop(); }

    // Takes the portal's name on the bus; false when another holds it.
    bool Start()
    {
        if (!bus_.registerVirtualObject(QString::fromLatin1(kPortalPath), this, QDBusConnection::SubPath))
            return false;
        return bus_.registerService(QString::fromLatin1(kPortalService));
    }
    void Stop()
    {
        if (!bus_.isConnected())
            return;
        bus_.unregisterService(QString::fromLatin1(kPortalService));
        bus_.unregisterObject(QString::fromLatin1(kPortalPath), QDBusConnection::UnregisterTree);
    }

    // Fires a bound shortcut as the desktop would when its keys are pressed.
    void Activate(const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(kPortalPath), QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
            QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id
               << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
        bus_.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override
    {
        const QString iface = m.interface();
        const QString member = m.member();
        calls << iface.section(QLatin1Char('.'), -1) + QLatin1Char('.') + member;
        const bool shortcuts = iface == QLatin1String("org.freedesktop.portal.GlobalShortcuts") && offerShortcuts;
        const bool screenshot = iface == QLatin1String("org.freedesktop.portal.Screenshot") && offerScreenshot;
        if (shortcuts && member == QLatin1String("CreateSession")) {
            QVariantMap options = MapArg(m, 0);
            sessionPath = PathFor(m, "session", options.value(QStringLiteral("session_handle_token")).toString());
            sessionClosed = false;
            Respond(m, options, 0, {{QStringLiteral("session_handle"), sessionPath}});
            return true;
        }
        if (shortcuts && member == QLatin1String("BindShortcuts")) {
            boundRequest.clear();
            qvariant_cast<QDBusArgument>(m.arguments().value(1)) >> boundRequest;
            QList<PortalShortcutEntry> taken;
            for (const auto& e : boundRequest)
                if (!leaveUnbound.contains(e.id))
                    taken << PortalShortcutEntry{
                        e.id, {{QStringLiteral("description"), e.properties.value(QStringLiteral("description"))},
                               {QStringLiteral("trigger_description"),
                                e.properties.value(QStringLiteral("preferred_trigger"))}}};
            Respond(m, MapArg(m, 3), bindCode,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(taken)}});
            return true;
        }
        if (screenshot && member == QLatin1String("Screenshot")) {
            screenshotOptions = MapArg(m, 1);
            QVariantMap results;
            if (screenshotCode == 0)
                results.insert(QStringLiteral("uri"), screenshotUri);
            Respond(m, screenshotOptions, screenshotCode, results, screenshotDelayMs);
            return true;
        }
        if (iface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            if (m.path() == sessionPath)
                sessionClosed = true;
            connection.send(m.createReply());
            return true;
        }
        if (iface == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
            connection.send(m.createReply());
            return true;
        }
        connection.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                           QStringLiteral("No such method %1.%2").arg(iface, member)));
        return true;
    }

private:
    // An a{sv} argument of a raw message arrives unconverted.
    static QVariantMap MapArg(const QDBusMessage& m, int i)
    {
        QVariant v = m.arguments().value(i);
        return v.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(v) : v.toMap();
    }

    static QString PathFor(const QDBusMessage& m, const char* kind, const QString& token)
    {
        QString sender = m.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("%1/%2/%3/%4").arg(QLatin1String(kPortalPath), QLatin1String(kind), sender, token);
    }

    // Answers the call with its request path, then (unless told not to) sends the Response.
    void Respond(const QDBusMessage& m, const QVariantMap& options, uint code, const QVariantMap& results,
                 int delayMs = 0)
    {
        static int own = 0;
        QString request = PathFor(m, "request",
                                  ignoreHandleToken ? QStringLiteral("own%1").arg(++own)
                                                    : options.value(QStringLiteral("handle_token")).toString());
        bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (!answer)
            return;
        QDBusConnection bus = bus_;
        auto send = [bus, request, code, results]() mutable {
            QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << code << results;
            bus.send(response);
        };
        // Such a portal answers only after the caller has seen the path.
        if (ignoreHandleToken && delayMs == 0)
            delayMs = 50;
        if (delayMs > 0)
            QTimer::singleShot(delayMs, send);
        else
            send();
    }

    QDBusConnection bus_;
};

} // namespace portalsupport
