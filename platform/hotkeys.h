#pragma once
// System-wide hot keys: a key combination that reaches this program whichever window has
// the keyboard focus. On X11 a key grab on the root window; in a Wayland session the
// desktop portal's global shortcuts, with the grab (which XWayland honours only while an
// X11 window has the focus) where the portal cannot take a key.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <Qt>
#include <map>
#include <optional>
#include <set>
#include <vector>

class PortalShortcuts;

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
    bool IsRegistered(int id) const { return grabs_.count(id) != 0 || portalIds_.count(id) != 0; }
    // Held through the desktop portal rather than an X key grab.
    bool IsPortalShortcut(int id) const { return portalIds_.count(id) != 0; }

    // The bus the portal is asked on (the session bus unless a test sets another) and how
    // long binding may wait (the desktop may ask the user first).
    void SetPortalBus(const QDBusConnection& bus);
    void SetPortalTimeout(int ms) { portalTimeoutMs_ = ms; }

signals:
    void activated(int id);

private:
    class Filter;
    struct Grab {
        std::vector<unsigned> keycodes;
        unsigned modifiers = 0;
    };
    bool grabKey(int id, Qt::KeyboardModifiers modifiers, Qt::Key key);
    std::set<int> bindThroughPortal(const std::vector<HotKeySpec>& keys, bool& answered);
    void dispatch(unsigned keycode, unsigned state);
    std::map<int, Grab> grabs_;
    std::map<int, QString> portalIds_; // our id -> the portal's shortcut id
    PortalShortcuts* portal_ = nullptr;
    std::optional<QDBusConnection> portalBus_; // the session bus when unset
    int portalTimeoutMs_ = 60000;
    Filter* filter_ = nullptr;
    unsigned lockMask_ = 0; // Caps Lock and Num Lock bits, ignored when matching
};
