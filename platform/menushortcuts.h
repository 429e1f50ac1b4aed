#pragma once
// Menu shortcuts acted on before a window's own key handling: a key that matches an
// item's shortcut triggers that item when it is enabled and is consumed either way.
#include <functional>

class QMenu;
class QKeyEvent;

// Searches menu and its submenus for an item whose shortcut is the pressed key. When one
// matches: runs beforeTrigger (if given), triggers the item when it is enabled, and
// returns true. False when no item has that shortcut.
bool DispatchMenuShortcut(QMenu* menu, const QKeyEvent* event, const std::function<void()>& beforeTrigger = {});
