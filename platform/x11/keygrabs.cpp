// X11's road of the hot keys: a key grab on the root window, matched whatever the state
// of Caps Lock and Num Lock.
#include "platform/keygrabs.h"
#include "platform/x11/connection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

xcb_window_t RootWindow(xcb_connection_t* c)
{
    xcb_screen_t* screen = RootScreen(c);
    return screen ? screen->root : 0;
}

// Every keycode whose keysyms include sym.
std::vector<unsigned> KeycodesOf(xcb_connection_t* c, uint32_t sym)
{
    std::vector<unsigned> found;
    const xcb_setup_t* setup = xcb_get_setup(c);
    int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr);
    if (!reply)
        return found;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    for (int k = 0; k < count && (k + 1) * per <= total; ++k)
        for (int j = 0; j < per; ++j)
            if (syms[k * per + j] == sym) {
                found.push_back(unsigned(setup->min_keycode + k));
                break;
            }
    free(reply);
    return found;
}

// The modifier bit that Num Lock sets, 0 when no modifier carries it.
unsigned NumLockMask(xcb_connection_t* c)
{
    std::vector<unsigned> numLock = KeycodesOf(c, 0xff7f);
    if (numLock.empty())
        return 0;
    auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply)
        return 0;
    unsigned mask = 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    int per = reply->keycodes_per_modifier;
    for (int m = 0; m < 8 && !mask; ++m)
        for (int j = 0; j < per; ++j)
            for (unsigned nl : numLock)
                if (codes[m * per + j] == nl)
                    mask = 1u << m;
    free(reply);
    return mask;
}

uint32_t KeysymOf(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return uint32_t('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return uint32_t(0xffbe + (key - Qt::Key_F1));
    return 0;
}

unsigned X11Modifiers(Qt::KeyboardModifiers m)
{
    unsigned x = 0;
    if (m & Qt::ShiftModifier)
        x |= XCB_MOD_MASK_SHIFT;
    if (m & Qt::ControlModifier)
        x |= XCB_MOD_MASK_CONTROL;
    if (m & Qt::AltModifier)
        x |= XCB_MOD_MASK_1;
    if (m & Qt::MetaModifier)
        x |= XCB_MOD_MASK_4;
    return x;
}

// The combinations of the lock bits, so the hot key works with Num Lock or Caps Lock on.
std::vector<unsigned> LockVariants(unsigned lockMask)
{
    std::vector<unsigned> v{0};
    for (unsigned bit = 1; bit; bit <<= 1)
        if (lockMask & bit) {
            size_t n = v.size();
            for (size_t i = 0; i < n; ++i)
                v.push_back(v[i] | bit);
        }
    return v;
}

} // namespace

struct KeyGrabs::State : QAbstractNativeEventFilter {
    struct Grab {
        std::vector<unsigned> keycodes;
        unsigned modifiers = 0;
    };

    std::function<void(int)> activated;
    std::map<int, Grab> grabs;
    unsigned lockMask = 0; // Caps Lock and Num Lock bits, ignored when matching
    bool filtering = false;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        if (key->event != key->root)
            return false;
        Dispatch(key->detail, key->state);
        return true;
    }

    void Dispatch(unsigned keycode, unsigned state)
    {
        unsigned mods = state & ~lockMask & 0xff;
        for (const auto& [id, grab] : grabs)
            if (grab.modifiers == mods)
                for (unsigned code : grab.keycodes)
                    if (code == keycode) {
                        activated(id);
                        return;
                    }
    }
};

KeyGrabs::KeyGrabs(std::function<void(int id)> activated) : state_(std::make_unique<State>())
{
    state_->activated = std::move(activated);
    if (xcb_connection_t* c = XConnection())
        state_->lockMask = XCB_MOD_MASK_LOCK | NumLockMask(c);
}

KeyGrabs::~KeyGrabs()
{
    while (!state_->grabs.empty())
        Release(state_->grabs.begin()->first);
    if (state_->filtering)
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(state_.get());
}

bool KeyGrabs::Holds(int id) const
{
    return state_->grabs.count(id) != 0;
}

bool KeyGrabs::Grab(int id, Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    xcb_connection_t* c = XConnection();
    uint32_t sym = KeysymOf(key);
    if (!c || !sym)
        return false;
    Release(id);
    State::Grab grab;
    grab.keycodes = KeycodesOf(c, sym);
    grab.modifiers = X11Modifiers(modifiers);
    if (grab.keycodes.empty())
        return false;
    xcb_window_t root = RootWindow(c);
    const std::vector<unsigned> locks = LockVariants(state_->lockMask);
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned code : grab.keycodes)
        for (unsigned lock : locks)
            cookies.push_back(xcb_grab_key_checked(c, 0, root, uint16_t(grab.modifiers | lock), xcb_keycode_t(code),
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (auto cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            refused = true; // BadAccess: another client holds the combination
            free(error);
        }
    if (refused) {
        // Give back the variants that did succeed; ungrabbing one never held is harmless.
        for (unsigned code : grab.keycodes)
            for (unsigned lock : locks)
                xcb_ungrab_key(c, xcb_keycode_t(code), root, uint16_t(grab.modifiers | lock));
        xcb_flush(c);
        return false;
    }
    state_->grabs[id] = grab;
    if (!state_->filtering) {
        state_->filtering = true;
        QCoreApplication::instance()->installNativeEventFilter(state_.get());
    }
    return true;
}

void KeyGrabs::Release(int id)
{
    auto it = state_->grabs.find(id);
    if (it == state_->grabs.end())
        return;
    if (xcb_connection_t* c = XConnection()) {
        xcb_window_t root = RootWindow(c);
        for (unsigned code : it->second.keycodes)
            for (unsigned lock : LockVariants(state_->lockMask))
                xcb_ungrab_key(c, xcb_keycode_t(code), root, uint16_t(it->second.modifiers | lock));
        xcb_flush(c);
    }
    state_->grabs.erase(it);
}
