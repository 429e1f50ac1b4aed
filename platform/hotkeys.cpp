#include "platform/hotkeys.h"

#include "platform/keygrabs.h"
#include "platform/portal/portalhotkeys.h"
#include "platform/portal/session.h"

GlobalHotKeys::GlobalHotKeys(QObject* parent)
    : QObject(parent), grabs_(std::make_unique<KeyGrabs>([this](int id) { emit activated(id); })),
      portal_(new PortalHotKeys(this))
{
    connect(portal_, &PortalHotKeys::activated, this, &GlobalHotKeys::activated);
}

GlobalHotKeys::~GlobalHotKeys()
{
    grabs_.reset();
    portal_->ReleaseAll();
}

bool GlobalHotKeys::Register(int id, Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    return RegisterAll({{id, modifiers, key, QString()}}).empty();
}

bool GlobalHotKeys::IsRegistered(int id) const
{
    return grabs_->Holds(id) || portal_->Holds(id);
}

bool GlobalHotKeys::IsPortalShortcut(int id) const
{
    return portal_->Holds(id);
}

void GlobalHotKeys::SetPortalBus(const QDBusConnection& bus)
{
    portal_->SetBus(bus);
}

void GlobalHotKeys::SetPortalTimeout(int ms)
{
    portal_->SetTimeout(ms);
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
        left = portal_->Bind(keys, answered);
        if (!answered) {
            ShowNoteOnce(QStringLiteral("hotkeys"),
                         QStringLiteral("This Wayland desktop offers no global shortcuts to programs: the hot keys "
                                        "work only while a window of an X11 program has the keyboard focus."));
        }
    }
    std::set<int> refused;
    for (const auto& k : keys)
        if (left.count(k.id) && !grabs_->Grab(k.id, k.modifiers, k.key))
            refused.insert(k.id);
    return refused;
}

void GlobalHotKeys::Unregister(int id)
{
    portal_->Release(id);
    grabs_->Release(id);
}
