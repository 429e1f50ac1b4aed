#include "platform/menushortcuts.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

namespace {
QAction* FindShortcut(QMenu* menu, const QKeySequence& pressed)
{
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu())
            if (QAction* found = FindShortcut(sub, pressed))
                return found;
        for (const QKeySequence& s : action->shortcuts())
            if (!s.isEmpty() && s.matches(pressed) == QKeySequence::ExactMatch)
                return action;
    }
    return nullptr;
}
} // namespace

bool DispatchMenuShortcut(QMenu* menu, const QKeyEvent* event, const std::function<void()>& beforeTrigger)
{
    if (!menu || !event)
        return false;
    // Keypad keys count as their ordinary keys.
    Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    QKeySequence pressed(QKeyCombination(mods, Qt::Key(event->key())));
    QAction* action = FindShortcut(menu, pressed);
    if (!action)
        return false;
    if (beforeTrigger)
        beforeTrigger();
    if (action->isEnabled())
        action->trigger();
    return true;
}
