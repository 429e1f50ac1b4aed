#pragma once
// Calls to the desktop portal over D-Bus. A portal method answers at once with a request
// object; the outcome arrives later as that object's Response signal.
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

inline const char kPortalService[] = "org.freedesktop.portal.Desktop";
inline const char kPortalPath[] = "/org/freedesktop/portal/desktop";

struct PortalAnswer {
    enum Status {
        Answered,    // the portal sent its Response; see code
        Unavailable, // no portal on the bus, or it lacks the interface or method
        Failed,      // the call itself returned another D-Bus error
        TimedOut,    // no Response in time
    };
    Status status = Unavailable;
    // The Response code: 0 success, 1 cancelled by the user, 2 ended another way.
    uint code = 2;
    QVariantMap results;
    QString error; // D-Bus error name when the call failed
    bool Succeeded() const { return status == Answered && code == 0; }
};

// Calls interface.method(leading..., options) on the portal and waits, at most timeoutMs
// for the whole exchange, for the Response. A handle_token is added to options so the
// Response can be listened for before the call is made. Only events that are not user
// input are processed while waiting.
PortalAnswer CallPortalRequest(const QDBusConnection& bus, const QString& interface, const QString& method,
                               const QVariantList& leading, QVariantMap options, int timeoutMs);

// A token that is a valid object path element and unique in this process.
QString PortalToken(const char* prefix);

// The request or session path the portal builds from our unique name and a token.
QString PortalObjectPath(const QDBusConnection& bus, const char* kind, const QString& token);
