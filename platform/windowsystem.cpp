#include "platform/windowsystem.h"
#include "platform/portal/session.h"

#include <QBitmap>
#include <QEvent>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// The alpha road's drawing: the window's own rendering with the key pixels cleared and
// the whole faded, so a compositor shows what lies beneath. Both stay off the shape road.
class SeeThroughEffect : public QGraphicsEffect {
public:
    explicit SeeThroughEffect(QObject* parent) : QGraphicsEffect(parent) {}
    void SetKey(bool on, QRgb key)
    {
        keyOn_ = on;
        key_ = key | 0xFF000000u;
        update();
    }
    void SetOpacity(qreal opacity)
    {
        opacity_ = qBound<qreal>(0, opacity, 1);
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        // A translucent window gets no system background: what its children leave uncovered
        // would show the desktop, where the shape road shows the window's own ground.
        auto* window = qobject_cast<QWidget*>(parent());
        const QBrush ground = window ? window->palette().brush(window->backgroundRole()) : QBrush(Qt::white);
        if (!keyOn_ && opacity_ >= 1) {
            painter->save();
            painter->setWorldTransform(QTransform());
            painter->fillRect(sourceBoundingRect(Qt::DeviceCoordinates), ground);
            painter->restore();
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull())
            return;
        QImage img(source.size(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(source.devicePixelRatio());
        img.fill(ground.color());
        {
            QPainter under(&img);
            under.drawPixmap(0, 0, source);
        }
        if (keyOn_) {
            // An opaque pixel of the key colour has the same value premultiplied or not.
            for (int y = 0; y < img.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if (row[x] == key_)
                        row[x] = 0;
            }
        }
        painter->save();
        painter->setWorldTransform(QTransform());
        painter->setOpacity(opacity_);
        painter->drawImage(offset, img);
        painter->restore();
    }

private:
    bool keyOn_ = false;
    QRgb key_ = 0xFFFFFFFFu;
    qreal opacity_ = 1;
};

SeeThroughRoad SeeThroughRoadInUse()
{
    static const SeeThroughRoad road = IsWaylandSession() ? SeeThroughRoad::Alpha : SeeThroughRoad::Shape;
    return road;
}

namespace {
// The alpha road's effect of a window, made on first use.
SeeThroughEffect* EffectOf(QWidget* window)
{
    if (auto* effect = dynamic_cast<SeeThroughEffect*>(window->graphicsEffect()))
        return effect;
    window->setAttribute(Qt::WA_TranslucentBackground);
    auto* effect = new SeeThroughEffect(window);
    window->setGraphicsEffect(effect);
    return effect;
}
} // namespace

void SetSeeThroughOpacity(QWidget* window, qreal opacity)
{
    if (SeeThroughRoadInUse() == SeeThroughRoad::Alpha)
        EffectOf(window)->SetOpacity(opacity);
    else
        window->setWindowOpacity(opacity);
    FlushWindowSystem();
}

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
    if (SeeThroughRoadInUse() == SeeThroughRoad::Alpha) {
        effect_ = EffectOf(window);
        effect_->SetKey(enabled_, key_);
        return;
    }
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
    if (effect_) {
        effect_->SetKey(enabled_, key_);
    } else if (!on) {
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
    if (effect_)
        effect_->SetKey(enabled_, key_);
    ContentChanged();
}

void ColorKeyShaper::ContentChanged()
{
    if (enabled_ && !busy_ && !effect_)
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
    if (effect_) {
        window_->repaint();
        FlushWindowSystem();
        return;
    }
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
