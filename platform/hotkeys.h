#pragma once
// System-wide hot keys: a key combination that reaches this program whichever window has
// the keyboard focus. On X11 a key grab on the root window.
#include <QObject>
#include <Qt>
#include <map>
#include <vector>

class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    explicit GlobalHotKeys(QObject* parent = nullptr);
    // Releases every hot key still held.
    ~GlobalHotKeys() override;

    // Registers key with exactly the modifiers given (Shift, Control, Alt, Meta) under id.
    // False when another client holds the combination or the platform has no hot keys.
    bool Register(int id, Qt::KeyboardModifiers modifiers, Qt::Key key);
    // Releases id; nothing when it is not held.
    void Unregister(int id);
    bool IsRegistered(int id) const { return grabs_.count(id) != 0; }

signals:
    void activated(int id);

private:
    class Filter;
    struct Grab {
        std::vector<unsigned> keycodes;
        unsigned modifiers = 0;
    };
    void dispatch(unsigned keycode, unsigned state);
    std::map<int, Grab> grabs_;
    Filter* filter_ = nullptr;
    unsigned lockMask_ = 0; // Caps Lock and Num Lock bits, ignored when matching
};
