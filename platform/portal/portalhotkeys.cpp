/*
 * Translates numeric hot key ids into named portal shortcuts and translates the portal's
 * activations back into ids. Bind builds one entry per key, gives the list to a fresh
 * PortalShortcuts session and records what was accepted in ids_, the map that the activation
 * handler, Release and ReleaseAll work from. A bus set after Bind takes effect at the next Bind,
 * since the session object gets its bus when it is constructed.
 */
#include "platform/portal/portalhotkeys.h"

#include "platform/portal/portalshortcuts.h"

#include <QDBusConnection>

PortalHotKeys::PortalHotKeys(QObject* parent) : QObject(parent) {}

PortalHotKeys::~PortalHotKeys() = default;

void PortalHotKeys::SetBus(const QDBusConnection& bus)
{
    bus_ = std::make_unique<QDBusConnection>(bus);
}

std::set<int> PortalHotKeys::Bind(const std::vector<HotKeySpec>& keys, bool& answered)
{
    std::set<int> left;
    QList<PortalShortcutEntry> entries;
    std::map<QString, int> byName;
    for (const auto& k : keys) {
        // Each id starts as not taken, so the early return below reports the whole list back to
        // the caller.
        left.insert(k.id);
        // The portal's id is stable text derived from the description, "hide/show" -> "hide-show".
        QString name = k.description.isEmpty() ? QStringLiteral("hotkey-%1").arg(k.id) : k.description;
        for (QChar& c : name)
            if (!c.isLetterOrNumber())
                c = QLatin1Char('-');
        QVariantMap props{{QStringLiteral("description"), k.description.isEmpty() ? name : k.description}};
        QString trigger = PortalShortcuts::TriggerText(k.modifiers, k.key);
        if (!trigger.isEmpty())
            props.insert(QStringLiteral("preferred_trigger"), trigger);
        entries << PortalShortcutEntry{name, props};
        byName[name] = k.id;
    }
    // Deleting the old object closes its session through the destructor before the new one opens.
    delete portal_;
    portal_ = new PortalShortcuts(bus_ ? *bus_ : QDBusConnection::sessionBus(), this);
    connect(portal_, &PortalShortcuts::activated, this, [this](const QString& name) {
        for (const auto& [id, n] : ids_)
            if (n == name) {
                emit activated(id);
                return;
            }
    });
    PortalShortcuts::Outcome outcome = portal_->Bind(entries, timeoutMs_);
    answered = outcome != PortalShortcuts::Outcome::Unavailable;
    if (outcome != PortalShortcuts::Outcome::Bound)
        return left;
    for (const QString& name : portal_->BoundIds()) {
        int id = byName[name];
        ids_[id] = name;
        left.erase(id);
    }
    return left;
}

void PortalHotKeys::Release(int id)
{
    // erase gives 0 for an id that is not held, so releasing an unknown id cannot close the
    // session.
    if (ids_.erase(id) && ids_.empty() && portal_)
        portal_->Close();
}

void PortalHotKeys::ReleaseAll()
{
    if (!ids_.empty()) {
        ids_.clear();
        if (portal_)
            portal_->Close();
    }
}
