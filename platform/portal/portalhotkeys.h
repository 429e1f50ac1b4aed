#pragma once
// The hot keys' road through the desktop portal's global shortcuts, the one GlobalHotKeys
// takes first in a Wayland session. Its header names no D-Bus type but the bus.
#include "platform/hotkeys.h"

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <set>
#include <vector>

class PortalShortcuts;
class QDBusConnection;

class PortalHotKeys : public QObject {
    Q_OBJECT
public:
    explicit PortalHotKeys(QObject* parent = nullptr);
    ~PortalHotKeys() override;

    // The bus the portal is asked on (the session bus unless set) and how long binding
    // may wait (the desktop may ask the user first).
    void SetBus(const QDBusConnection& bus);
    void SetTimeout(int ms) { timeoutMs_ = ms; }

    // Binds keys in one new portal session and returns the ids it did not take. answered
    // is false when no portal answered at all.
    std::set<int> Bind(const std::vector<HotKeySpec>& keys, bool& answered);
    // Gives id back; the session closes with the last one.
    void Release(int id);
    void ReleaseAll();
    bool Holds(int id) const { return ids_.count(id) != 0; }

signals:
    void activated(int id);

private:
    std::map<int, QString> ids_; // our id -> the portal's shortcut id
    PortalShortcuts* portal_ = nullptr;
    std::unique_ptr<QDBusConnection> bus_; // the session bus when unset
    int timeoutMs_ = 60000;
};
