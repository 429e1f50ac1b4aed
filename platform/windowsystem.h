#pragma once
// Window-system services for the picture windows: colour keying, see-through opacity,
// click-through, and pushing pending requests to the display server.
#include <QObject>
#include <QRegion>
#include <QRgb>
#include <QString>

class QWidget;
class QTimer;
class SeeThroughEffect;

// Sends queued requests to the display server now (X11 requests can otherwise sit in
// Qt's queue for a while).
void FlushWindowSystem();
// Flushes and waits until the display server has carried out every request sent so far.
void SyncWindowSystem();
// Whether an X server answers at displayName, before any application object exists.
bool XServerAnswers(const QString& displayName);

// How see-through parts are made. Shape: the X window is cut by a shape made from what
// it paints, which lets the mouse through the key pixels too, and the window manager fades
// it; right on any X server, composited or not. Alpha: a translucent window whose
// see-through pixels are drawn with alpha 0 and whose fading is in its own pixels; needed
// in a Wayland session, where sway applies neither X shapes nor the opacity property to
// XWayland windows. Chosen once per run, at the first call.
enum class SeeThroughRoad { Shape, Alpha };
SeeThroughRoad SeeThroughRoadInUse();
// The whole window's opacity, 0 to 1, by the road in use. Like ColorKeyShaper, first
// called before the window is shown: the alpha road needs a window with an alpha channel,
// which is chosen when the window is made.
void SetSeeThroughOpacity(QWidget* window, qreal opacity);

// Lets every mouse action through the whole window (on) or not (off), while it is shown.
void SetClickThrough(QWidget* window, bool on);
bool IsClickThrough(const QWidget* window);

// Makes every client pixel of exactly one colour see-through. On the shape road the
// window is shaped from what its client area paints, which lets the mouse through there
// too: call ContentChanged whenever the painted content may have changed; the shape is
// rebuilt once the event loop is idle, and only set again when it differs. On the alpha
// road the key pixels are drawn with alpha 0 as the window paints.
class ColorKeyShaper : public QObject {
    Q_OBJECT
public:
    ColorKeyShaper(QWidget* window, QRgb key);
    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }
    void SetKey(QRgb key);
    QRgb Key() const { return key_; }
    void ContentChanged();
    // Rebuilds the shape, or paints the window, at once (callers that need it on screen now).
    void UpdateNow();
    // The visible region for a rendered client area: everything except the key pixels.
    static QRegion VisibleRegion(const QImage& rendered, QRgb key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QRgb key_;
    bool enabled_ = true;
    bool busy_ = false;
    QTimer* timer_;
    QRegion last_;
    bool haveLast_ = false;
    SeeThroughEffect* effect_ = nullptr;
};
