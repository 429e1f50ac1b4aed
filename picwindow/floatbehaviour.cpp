#include "picwindow/floatbehaviour.h"

#include "picwindow/tntimage.h"
#include "platform/filelist_clipboard.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

QSize FittedWindowSize(const TRect& r, int delta)
{
    const int w = r.Right, h = r.Bottom;
    if (w < h) {
        int newHeight = h + delta;
        return QSize(MulDiv(w, newHeight, h), newHeight);
    }
    int newWidth = w + delta;
    return QSize(newWidth, MulDiv(h, newWidth, w));
}

void FitWindowToPicture(QWidget* window, const tTNTImageRect* control, int delta)
{
    TRect r = control->PictureRect();
    if (r.Right <= 0 || r.Bottom <= 0)
        return; // nothing drawn to fit to
    QSize size = FittedWindowSize(r, delta);
    window->setGeometry(window->x(), window->y(), size.width(), size.height());
}

int NextOpacity(int opacity, int step)
{
    return (opacity + step) & 0xFF;
}

void ApplyOpacity(QWidget* window, int opacity)
{
    SetSeeThroughOpacity(window, (opacity & 0xFF) / 255.0);
}

bool HandleArrowKey(int key, int windowHeight, int opacity, const std::function<void(int delta)>& fit,
                    const std::function<void(int opacity)>& setOpacity)
{
    switch (key) {
    case Qt::Key_Down:
        fit(+5);
        return true;
    case Qt::Key_Up:
        if (windowHeight > 72)
            fit(-5);
        return true;
    case Qt::Key_Left:
        setOpacity(NextOpacity(opacity, -5));
        return true;
    case Qt::Key_Right:
        setOpacity(NextOpacity(opacity, +5));
        return true;
    default:
        return false;
    }
}

namespace {
bool OffersMetafile(const QMimeData* data)
{
    static const char* const types[] = {"image/emf", "image/x-emf", "image/wmf", "image/x-wmf",
                                        "application/x-msmetafile"};
    for (const char* type : types)
        if (data->hasFormat(QLatin1String(type)))
            return true;
    return false;
}
} // namespace

DropItems DropItemsFromMimeData(const QMimeData* data)
{
    DropItems items;
    if (!data)
        return items;
    items.files = FileListFromMimeData(data);
    if (data->hasUrls())
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                continue;
            if (items.link.isEmpty())
                items.link = QString::fromLatin1(url.toEncoded());
        }
    if (items.link.isEmpty() && data->hasFormat(QStringLiteral("text/x-moz-url"))) {
        // UTF-16 "url\ntitle", as browsers offer a dragged link.
        QByteArray raw = data->data(QStringLiteral("text/x-moz-url"));
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
        QUrl url(text.section(u'\n', 0, 0).trimmed());
        if (url.isValid() && !url.isLocalFile())
            items.link = QString::fromLatin1(url.toEncoded());
    }
    if (data->hasImage())
        items.bitmap = qvariant_cast<QImage>(data->imageData());
    items.metafile = OffersMetafile(data);
    return items;
}

PictureDropTarget::PictureDropTarget(QWidget* window, std::function<void(const DropItems&)> onDrop)
    : QObject(window), window_(window), onDrop_(std::move(onDrop))
{
    window_->setAcceptDrops(true);
    window_->installEventFilter(this);
}

DropItems PictureDropTarget::TakeClipboard()
{
    DropItems items = DropItemsFromMimeData(QGuiApplication::clipboard()->mimeData());
    onDrop_(items);
    return items;
}

namespace {
bool Offers(const QMimeData* data)
{
    return data && (data->hasUrls() || data->hasImage() || !FileListFromMimeData(data).isEmpty()
                    || data->hasFormat(QStringLiteral("text/x-moz-url")) || OffersMetafile(data));
}
} // namespace

bool PictureDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        if (Offers(e->mimeData()) && (e->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
            if (!(e->possibleActions() & e->proposedAction() & (Qt::CopyAction | Qt::LinkAction)))
                e->setDropAction((e->possibleActions() & Qt::CopyAction) ? Qt::CopyAction : Qt::LinkAction);
            else
                e->acceptProposedAction();
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        DropItems items = DropItemsFromMimeData(e->mimeData());
        if (!(e->possibleActions() & e->proposedAction() & (Qt::CopyAction | Qt::LinkAction)))
            e->setDropAction((e->possibleActions() & Qt::CopyAction) ? Qt::CopyAction : Qt::LinkAction);
        else
            e->acceptProposedAction();
        e->accept();
        onDrop_(items);
        return true;
    }
    default:
        return false;
    }
}

namespace {
// One drag of a window by the mouse, from the press until the button is released. The
// window manager's own move starts at the first motion with the button held: started at
// the press itself, a quick click could end before the window manager takes the pointer,
// leaving it moving the window with no button down.
class MouseDrag : public QObject {
public:
    MouseDrag(QWidget* window) : QObject(window), window_(window)
    {
        QApplication::setOverrideCursor(Qt::PointingHandCursor);
        grabOffset_ = QCursor::pos() - window->pos();
        qApp->installEventFilter(this);
    }
    ~MouseDrag() override { QApplication::restoreOverrideCursor(); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton)) {
                deleteLater(); // the window manager's move has ended
                break;
            }
            if (systemMove_)
                break;
            QWindow* handle = window_->windowHandle();
            if (!manual_ && handle && handle->startSystemMove()) {
                systemMove_ = true;
                break;
            }
            // No window manager to do it: follow the mouse ourselves.
            manual_ = true;
            window_->move(e->globalPosition().toPoint() - grabOffset_);
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::Enter:
            deleteLater();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* window_;
    QPoint grabOffset_;
    bool systemMove_ = false, manual_ = false;
};
} // namespace

void DragWindowWithMouse(QWidget* window)
{
    for (QObject* child : window->children())
        if (dynamic_cast<MouseDrag*>(child))
            child->deleteLater();
    new MouseDrag(window);
}

bool SwitchTransparency(QWidget* window, tTNTImageRect* control, ColorKeyShaper* shaper)
{
    bool on = !control->Transparent();
    control->SetTransparent(on);
    if (shaper)
        shaper->SetEnabled(on);
    window->updateGeometry();
    control->repaint();
    return on;
}
