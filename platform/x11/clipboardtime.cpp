#include "platform/clipboardtime.h"
#include "platform/x11/connection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t StampAtom(xcb_connection_t* c)
{
    static const char kName[] = "_ORVANE_CLIPBOARD_TIME";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(kName), kName), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Notes when the server's answer to the property change passes by; Qt takes its time from
// that same event once the filter lets it on.
class StampWatch : public QAbstractNativeEventFilter {
public:
    StampWatch(xcb_window_t window, xcb_atom_t atom) : window_(window), atom_(atom) {}
    bool seen = false;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->window == window_ && change->atom == atom_)
                seen = true;
        }
        return false;
    }

private:
    xcb_window_t window_;
    xcb_atom_t atom_;
};

} // namespace

void FreshenClipboardTime()
{
    xcb_connection_t* c = XConnection();
    if (!c || !QCoreApplication::instance())
        return;
    // A window of ours that the server tells about its property changes (Qt asks for that
    // on every window it makes).
    QWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle()) {
            window = w;
            break;
        }
    static const xcb_atom_t atom = StampAtom(c);
    if (!window || atom == XCB_ATOM_NONE)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    StampWatch watch(id, atom);
    QCoreApplication::instance()->installNativeEventFilter(&watch);
    // Appending nothing changes no value but still makes the server report the change.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, atom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(c);
    QElapsedTimer waited;
    waited.start();
    while (!watch.seen && waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QCoreApplication::instance()->removeNativeEventFilter(&watch);
}
