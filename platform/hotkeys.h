#pragma once
// System-wide hot keys: a key combination that reaches this program whichever window has
// the keyboard focus. On X11 a key grab on the root window; in a Wayland session the
// desktop portal's global shortcuts, with the grab (which XWayland honours only while an
// X11 window has the focus) where the portal cannot take a key.
#include <QObject>
#include <QString>
#include <Qt>
#include <memory>
#include <set>
#include <vector>

class KeyGrabs;
class PortalHotKeys;
class QDBusConnection;

struct HotKeySpec {
    int id;
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    QString description; // what the desktop shows for it ("click-through")
};

class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    explicit GlobalHotKeys(QObject* parent = nullptr);
    // Releases every hot key still held.
    ~GlobalHotKeys() override;

    // Registers key with exactly the modifiers given (Shift, Control, Alt, Meta) under id.
    // False when another client holds the combination or the platform has no hot keys.
    bool Register(int id, Qt::KeyboardModifiers modifiers, Qt::Key key);
    // Registers every key at once (a desktop portal binds a program's shortcuts in one
    // step) and returns the ids that could be held by no road.
    std::set<int> RegisterAll(const std::vector<HotKeySpec>& keys);
    // Releases id; nothing when it is not held.
    void Unregister(int id);
    bool IsRegistered(int id) const;
    // Held through the desktop portal rather than an X key grab.
    bool IsPortalShortcut(int id) const;

    // The bus the portal is asked on (the session bus unless a test sets another) and how
    // long binding may wait (the desktop may ask the user first).
    void SetPortalBus(const QDBusConnection& bus);
    void SetPortalTimeout(int ms);

signals:
    void activated(int id);

private:
    std::unique_ptr<KeyGrabs> grabs_;  // the window system's road (platform/x11/)
    PortalHotKeys* portal_ = nullptr;  // the desktop portal's road (platform/portal/)
};
