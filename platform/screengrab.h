#pragma once
// Copies of what the screen shows at a moment: one function, with a road per window
// system (platform/x11/ reads the root window, platform/win32/ the desktop's device
// context) and the desktop portal's in a Wayland session.
#include "imaging/geometry.h"

#include <QRect>
#include <QVector>

class TBitmap;

// The screen's pixels of rect (screen coordinates, as widgets map them) into bitmap. The
// bitmap is 32-bit in the screen's own layout, its fourth byte unused (no alpha): a copy
// read through shared memory becomes the bitmap without being copied again. With a scale
// factor above 1 the bitmap holds the screen's own device pixels of the region, so it is
// that many times larger than rect. Parts of rect on no monitor are black. A rect without
// area gives an empty bitmap.
void CopyScreenRect(const TRect& rect, TBitmap* bitmap);

// The device-pixel rectangle of rect and the monitors' device-pixel rectangles, as the
// copy uses them (for tests and benchmarks).
QRect NativeScreenRect(const TRect& rect);
QVector<QRect> NativeMonitorRects();

// Whether the last copy used shared memory (X11), for tests and benchmarks.
bool LastScreenCopyUsedSharedMemory();
