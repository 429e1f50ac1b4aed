#pragma once
// Window-system services for the picture windows: colour keying, click-through, and
// pushing pending requests to the display server.
#include <QObject>
#include <QRegion>
#include <QRgb>
#include <QString>

class QWidget;
class QTimer;

// Sends queued requests to the display server now (X11 requests can otherwise sit in
// Qt's queue for a while).
void FlushWindowSystem();
// Flushes and waits until the display server has carried out every request sent so far.
void SyncWindowSystem();
// Whether an X server answers at displayName, before any application object exists.
bool XServerAnswers(const QString& displayName);

// Lets every mouse action through the whole window (on) or not (off), while it is shown.
void SetClickThrough(QWidget* window, bool on);
bool IsClickThrough(const QWidget* window);

// Makes every client pixel of exactly one colour see-through, letting the mouse through
// to what lies beneath, by shaping the window from what its client area paints. Call
// ContentChanged whenever the painted content may have changed; the shape is rebuilt
// once the event loop is idle, and only set again when it differs.
class ColorKeyShaper : public QObject {
    Q_OBJECT
public:
    ColorKeyShaper(QWidget* window, QRgb key);
    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }
    void SetKey(QRgb key);
    QRgb Key() const { return key_; }
    void ContentChanged();
    // Rebuilds the shape at once (tests and callers that need it now).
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
};
