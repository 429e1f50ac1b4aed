#include "platform/hotkeys.h"

#include "platform/portalshortcuts.h"
#include "platform/session.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define HAVE_XCB 1
#endif

#ifdef HAVE_XCB
namespace {

xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : 0;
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
#endif

class GlobalHotKeys::Filter : public QAbstractNativeEventFilter {
public:
    explicit Filter(GlobalHotKeys* owner) : owner_(owner) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
#ifdef HAVE_XCB
        if (eventType != "xcb_generic_event_t")
            return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        if (key->event != key->root)
            return false;
        owner_->dispatch(key->detail, key->state);
        return true;
#else
        Q_UNUSED(eventType);
        Q_UNUSED(message);
        return false;
#endif
    }

private:
    GlobalHotKeys* owner_;
};

GlobalHotKeys::GlobalHotKeys(QObject* parent) : QObject(parent)
{
#ifdef HAVE_XCB
    if (xcb_connection_t* c = Connection())
        lockMask_ = XCB_MOD_MASK_LOCK | NumLockMask(c);
#endif
}

GlobalHotKeys::~GlobalHotKeys()
{
    while (!grabs_.empty())
        Unregister(grabs_.begin()->first);
    while (!portalIds_.empty())
        Unregister(portalIds_.begin()->first);
    if (filter_) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(filter_);
        delete filter_;
    }
}

bool GlobalHotKeys::Register(int id, Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    return RegisterAll({{id, modifiers, key, QString()}}).empty();
}

void GlobalHotKeys::SetPortalBus(const QDBusConnection& bus)
{
    portalBus_ = bus;
}

std::set<int> GlobalHotKeys::RegisterAll(const std::vector<HotKeySpec>& keys)
{
    for (const auto& k : keys)
        Unregister(k.id);
    std::set<int> left;
    for (const auto& k : keys)
        left.insert(k.id);
    if (IsWaylandSession()) {
        bool answered = false;
        left = bindThroughPortal(keys, answered);
        if (!answered) {
            ShowNoteOnce(QStringLiteral("hotkeys"),
                         QStringLiteral("This Wayland desktop offers no global shortcuts to programs: the hot keys "
                                        "work only while a window of an X11 program has the keyboard focus."));
        }
    }
    std::set<int> refused;
    for (const auto& k : keys)
        if (left.count(k.id) && !grabKey(k.id, k.modifiers, k.key))
            refused.insert(k.id);
    return refused;
}

std::set<int> GlobalHotKeys::bindThroughPortal(const std::vector<HotKeySpec>& keys, bool& answered)
{
    std::set<int> left;
    QList<PortalShortcutEntry> entries;
    std::map<QString, int> byName;
    for (const auto& k : keys) {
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
    delete portal_;
    portal_ = new PortalShortcuts(portalBus_ ? *portalBus_ : QDBusConnection::sessionBus(), this);
    connect(portal_, &PortalShortcuts::activated, this, [this](const QString& name) {
        for (const auto& [id, n] : portalIds_)
            if (n == name) {
                emit activated(id);
                return;
            }
    });
    PortalShortcuts::Outcome outcome = portal_->Bind(entries, portalTimeoutMs_);
    answered = outcome != PortalShortcuts::Outcome::Unavailable;
    if (outcome != PortalShortcuts::Outcome::Bound)
        return left;
    for (const QString& name : portal_->BoundIds()) {
        int id = byName[name];
        portalIds_[id] = name;
        left.erase(id);
    }
    return left;
}

bool GlobalHotKeys::grabKey(int id, Qt::KeyboardModifiers modifiers, Qt::Key key)
{
#ifdef HAVE_XCB
    xcb_connection_t* c = Connection();
    uint32_t sym = KeysymOf(key);
    if (!c || !sym)
        return false;
    Unregister(id);
    Grab grab;
    grab.keycodes = KeycodesOf(c, sym);
    grab.modifiers = X11Modifiers(modifiers);
    if (grab.keycodes.empty())
        return false;
    xcb_window_t root = RootWindow(c);
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned code : grab.keycodes)
        for (unsigned locks : LockVariants(lockMask_))
            cookies.push_back(xcb_grab_key_checked(c, 0, root, uint16_t(grab.modifiers | locks), xcb_keycode_t(code),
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
            for (unsigned locks : LockVariants(lockMask_))
                xcb_ungrab_key(c, xcb_keycode_t(code), root, uint16_t(grab.modifiers | locks));
        xcb_flush(c);
        return false;
    }
    grabs_[id] = grab;
    if (!filter_) {
        filter_ = new Filter(this);
        QCoreApplication::instance()->installNativeEventFilter(filter_);
    }
    return true;
#else
    Q_UNUSED(id);
    Q_UNUSED(modifiers);
    Q_UNUSED(key);
    return false;
#endif
}

void GlobalHotKeys::Unregister(int id)
{
    if (portalIds_.erase(id) && portalIds_.empty() && portal_)
        portal_->Close();
    auto it = grabs_.find(id);
    if (it == grabs_.end())
        return;
#ifdef HAVE_XCB
    if (xcb_connection_t* c = Connection()) {
        xcb_window_t root = RootWindow(c);
        for (unsigned code : it->second.keycodes)
            for (unsigned locks : LockVariants(lockMask_))
                xcb_ungrab_key(c, xcb_keycode_t(code), root, uint16_t(it->second.modifiers | locks));
        xcb_flush(c);
    }
#endif
    grabs_.erase(it);
}

void GlobalHotKeys::dispatch(unsigned keycode, unsigned state)
{
    unsigned mods = state & ~lockMask_ & 0xff;
    for (const auto& [id, grab] : grabs_)
        if (grab.modifiers == mods)
            for (unsigned code : grab.keycodes)
                if (code == keycode) {
                    emit activated(id);
                    return;
                }
}
