#pragma once
// The window system's own hot keys, the road GlobalHotKeys takes where the desktop portal
// holds no key: a grab the display server reports whichever window has the focus. Each
// back end folder (x11/) implements this class.
#include <Qt>

#include <functional>
#include <memory>

class KeyGrabs {
public:
    // activated receives the id of a held combination when it is pressed.
    explicit KeyGrabs(std::function<void(int id)> activated);
    // Releases every grab still held.
    ~KeyGrabs();
    KeyGrabs(const KeyGrabs&) = delete;
    KeyGrabs& operator=(const KeyGrabs&) = delete;

    // Holds key with exactly the modifiers given under id. False when another client holds
    // the combination or the window system has no grabs.
    bool Grab(int id, Qt::KeyboardModifiers modifiers, Qt::Key key);
    // Releases id; nothing when it is not held.
    void Release(int id);
    bool Holds(int id) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
