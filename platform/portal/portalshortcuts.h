#pragma once
// Client of the desktop portal's global shortcuts service: one session whose shortcuts
// the desktop delivers whichever window has the focus, native Wayland ones included.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One shortcut as the portal exchanges it: an id and its properties ("description",
// "preferred_trigger" when binding; "trigger_description" in the answer).
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcutEntry& e);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcutEntry& e);
// Registers the entry and its list with Qt's D-Bus type system (idempotent).
void RegisterPortalShortcutTypes();

class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Bound,       // the portal answered; BoundIds() says which shortcuts it took
        Refused,     // the portal answered but refused or the user cancelled
        Unavailable, // no portal, no such interface, or no answer in time
    };

    explicit PortalShortcuts(const QDBusConnection& bus, QObject* parent = nullptr);
    // Closes the session.
    ~PortalShortcuts() override;

    // Opens a session and binds the shortcuts in one step (a portal binds once per
    // session). Waits at most timeoutMs in all.
    Outcome Bind(const QList<PortalShortcutEntry>& shortcuts, int timeoutMs);
    QStringList BoundIds() const { return bound_; }
    QString SessionPath() const { return session_; }
    // Gives the shortcuts back to the desktop; nothing when no session is open.
    void Close();

    // "SHIFT+CTRL+T" style trigger text for a key with modifiers; empty for keys it cannot name.
    static QString TriggerText(Qt::KeyboardModifiers modifiers, Qt::Key key);

signals:
    void activated(const QString& id);

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

private:
    QDBusConnection bus_;
    QString session_;
    QStringList bound_;
    bool listening_ = false;
};
