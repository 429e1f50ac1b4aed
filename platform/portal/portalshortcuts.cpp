/*
 * Runs one global shortcut session with the portal. Bind creates the session, subscribes to the
 * Activated signal, binds the list and keeps the ids the portal accepted; onActivated then passes
 * on only signals for that session and those ids. Close undoes all of this and resets the state,
 * and it runs before a new Bind, after a failed binding and on destruction. The stream operators
 * define how an entry travels over D-Bus and must be registered before a list is sent, which the
 * constructor sees to.
 */
#include "platform/portal/portalshortcuts.h"

#include "platform/portal/portal.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QKeySequence>

namespace {
const char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
} // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcutEntry& e)
{
    // The structure is a string followed by a string-to-variant map, (sa{sv}) in D-Bus terms. The
    // reading operator must take the fields in this same order.
    arg.beginStructure();
    arg << e.id << e.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcutEntry& e)
{
    arg.beginStructure();
    arg >> e.id >> e.properties;
    arg.endStructure();
    return arg;
}

void RegisterPortalShortcutTypes()
{
    // The initialiser of a function-local static runs once, which makes repeated calls harmless.
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    Q_UNUSED(once);
}

PortalShortcuts::PortalShortcuts(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus)
{
    RegisterPortalShortcutTypes();
}

PortalShortcuts::~PortalShortcuts()
{
    Close();
}

// Modifiers are added in a fixed order, so Ctrl+Shift+T always reads SHIFT+CTRL+T. For a key
// outside A-Z, 0-9 and F1-F12 the text is empty, and PortalHotKeys::Bind then sends no preferred
// trigger.
QString PortalShortcuts::TriggerText(Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    QString name;
    // Qt's codes for these keys equal their ASCII characters, so the cast yields the letter or
    // digit itself.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        name = QChar(char(key));
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    else
        return {};
    QStringList parts;
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << name;
    return parts.join(QLatin1Char('+'));
}

PortalShortcuts::Outcome PortalShortcuts::Bind(const QList<PortalShortcutEntry>& shortcuts, int timeoutMs)
{
    Close();
    // One deadline covers both calls: if creating the session uses 45000 of 60000 ms, binding gets
    // the remaining 15000.
    QDeadlineTimer deadline(timeoutMs);
    // Chosen here so that the session path can be worked out below when the answer does not carry
    // it.
    const QString sessionToken = PortalToken("orvane_session");
    QVariantMap options{{QStringLiteral("session_handle_token"), sessionToken}};
    PortalAnswer created = CallPortalRequest(bus_, QString::fromLatin1(kInterface), QStringLiteral("CreateSession"), {},
                                             options, timeoutMs);
    if (created.status != PortalAnswer::Answered)
        return Outcome::Unavailable;
    if (created.code != 0)
        return Outcome::Refused;
    // The answer carries the session path as a string; some portals send an object path.
    QVariant handle = created.results.value(QStringLiteral("session_handle"));
    session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (session_.isEmpty())
        session_ = PortalObjectPath(bus_, "session", sessionToken);

    // Listen before binding: a shortcut may fire as soon as the portal has bound it.
    listening_ = bus_.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                              QString::fromLatin1(kInterface), QStringLiteral("Activated"), this,
                              SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    // The session must be wrapped as an object path; a plain QString would go out with the string
    // type and not match the method's signature.
    QVariantList leading{QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts),
                         QString() /* no parent window handle for an X11 client */};
    // An expired deadline has 0 ms left, so the call is given at least 1.
    PortalAnswer bound = CallPortalRequest(bus_, QString::fromLatin1(kInterface), QStringLiteral("BindShortcuts"),
                                           leading, {}, int(qMax<qint64>(1, deadline.remainingTime())));
    if (bound.status != PortalAnswer::Answered) {
        Close();
        return Outcome::Unavailable;
    }
    if (bound.code != 0) {
        Close();
        return Outcome::Refused;
    }
    QList<PortalShortcutEntry> taken;
    QVariant list = bound.results.value(QStringLiteral("shortcuts"));
    // Nested D-Bus types can arrive still packed in a QDBusArgument, which the operator above
    // unpacks; otherwise the variant already holds the list.
    if (list.canConvert<QDBusArgument>())
        list.value<QDBusArgument>() >> taken;
    else
        taken = list.value<QList<PortalShortcutEntry>>();
    // Keeps only ids that were asked for, each once. PortalHotKeys::Bind relies on this: its
    // byName lookup would turn an unknown name into id 0.
    for (const auto& wanted : shortcuts)
        for (const auto& t : taken)
            if (t.id == wanted.id && !bound_.contains(t.id))
                bound_ << t.id;
    // An answer that takes none of the shortcuts counts as a refusal, so Bound means at least one
    // id.
    if (bound_.isEmpty()) {
        Close();
        return Outcome::Refused;
    }
    return Outcome::Bound;
}

void PortalShortcuts::Close()
{
    if (listening_) {
        // The arguments must repeat those of the connect call in Bind, or the subscription stays
        // in place.
        bus_.disconnect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                        QString::fromLatin1(kInterface), QStringLiteral("Activated"), this,
                        SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        listening_ = false;
    }
    if (!session_.isEmpty() && bus_.isConnected()) {
        // No wait for the reply: the portal also ends the session when we leave the bus.
        bus_.send(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), session_,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
    }
    // Cleared after the message, which needs the path. With it empty, a second Close sends
    // nothing.
    session_.clear();
    bound_.clear();
}

void PortalShortcuts::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    // The subscription matches service, path, interface and signal name but not the session, so
    // that is checked here.
    if (session.path() == session_ && bound_.contains(id))
        emit activated(id);
}
