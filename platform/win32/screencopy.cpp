// Windows' road of the screen copy: the desktop's device context, copied as it shows
// (layered windows not asked for). Not built yet: see NOTES.md.
#include "platform/screenroad.h"

#include <windows.h>

namespace {

bool CopyPartWindows(const QRect& part, const QPoint& origin, QImage& out)
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return false;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = part.width();
    info.bmiHeader.biHeight = -part.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (memory && dib) {
        HGDIOBJ old = SelectObject(memory, dib);
        ok = BitBlt(memory, 0, 0, part.width(), part.height(), screen, part.x(), part.y(), SRCCOPY) != 0;
        GdiFlush();
        if (ok)
            CopyRows(static_cast<const uchar*>(bits), qsizetype(part.width()) * 4, out, part.x() - origin.x(),
                     part.y() - origin.y(), part.width(), part.height());
        SelectObject(memory, old);
    }
    if (dib)
        DeleteObject(dib);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

} // namespace

// Every copy goes through the parts: a device context shares no memory with us.
QImage DirectScreenCopy(const QRect&, bool&)
{
    return QImage();
}

bool CopyScreenParts(const QVector<QRect>& parts, const QPoint& origin, QImage& out, bool&)
{
    bool done = true;
    for (const QRect& p : parts)
        done = CopyPartWindows(p, origin, out) && done;
    return done;
}
