#include "platform/windowsystem.h"

#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QWindow>

void SetClickThrough(QWidget* window, bool on)
{
    window->winId(); // make sure the native window exists
    if (QWindow* w = window->windowHandle())
        w->setFlag(Qt::WindowTransparentForInput, on);
    FlushWindowSystem();
}

bool IsClickThrough(const QWidget* window)
{
    QWindow* w = window->windowHandle();
    return w && (w->flags() & Qt::WindowTransparentForInput);
}

ColorKeyShaper::ColorKeyShaper(QWidget* window, QRgb key) : QObject(window), window_(window), key_(key), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    timer_->setInterval(0);
    connect(timer_, &QTimer::timeout, this, &ColorKeyShaper::UpdateNow);
    window_->installEventFilter(this);
}

void ColorKeyShaper::SetEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    if (!on) {
        window_->clearMask();
        haveLast_ = false;
        FlushWindowSystem();
    } else {
        ContentChanged();
    }
}

void ColorKeyShaper::SetKey(QRgb key)
{
    key_ = key;
    ContentChanged();
}

void ColorKeyShaper::ContentChanged()
{
    if (enabled_ && !busy_)
        timer_->start();
}

QRegion ColorKeyShaper::VisibleRegion(const QImage& rendered, QRgb key)
{
    QImage img = rendered.convertToFormat(QImage::Format_RGB32);
    // Through QBitmap, the MaskInColor mask's region is every pixel but the key ones.
    QImage keyed = img.createMaskFromColor(key | 0xFF000000u, Qt::MaskInColor);
    return QRegion(QBitmap::fromImage(keyed));
}

void ColorKeyShaper::UpdateNow()
{
    if (!enabled_ || busy_ || window_->width() <= 0 || window_->height() <= 0)
        return;
    busy_ = true;
    QImage rendered = window_->grab().toImage();
    busy_ = false;
    if (rendered.size() != window_->size())
        rendered = rendered.scaled(window_->size());
    QRegion visible = VisibleRegion(rendered, key_);
    if (haveLast_ && visible == last_)
        return;
    last_ = visible;
    haveLast_ = true;
    if (visible == QRegion(window_->rect()))
        window_->clearMask();
    else
        // An empty mask means "no mask" to Qt; a region off the window hides it all.
        window_->setMask(visible.isEmpty() ? QRegion(-2, -2, 1, 1) : visible);
    FlushWindowSystem();
}

bool ColorKeyShaper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::UpdateRequest:
            ContentChanged();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
