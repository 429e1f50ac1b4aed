#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/formats/formatlist.h"
#include "platform/guard.h"
#include "platform/prompts.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTextEdit>

namespace capture {

QColor KeyColor() { return QColor(KeyColorValue & 0xFF, (KeyColorValue >> 8) & 0xFF, (KeyColorValue >> 16) & 0xFF); }

namespace {
void SetBackground(QWidget* w, const QColor& c)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
}

// The resize-to number field keeps what is typed: a validator that drops keystrokes
// turns 9000 into 900. The text is read by the resize-to rule instead.
class ResizeToField : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    int valueFromText(const QString& text) const override
    {
        return TForm1::ResizeToValueOf(text, minimum(), maximum());
    }
};
} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Orvane Capture"));
    // Outer 963 x 710 at 96 dpi: a client area of 947 x 670 inside the frame.
    resize(947, 670);
    SetBackground(this, color_);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    setFont(f);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect avail = s->availableGeometry();
        move(avail.center() - QPoint(963 / 2, 710 / 2));
    }
    createComponents();
    createMenu();
    connectEditingControls();
    // Key preview and the menu's shortcuts see every key of this window first.
    qApp->installEventFilter(this);
    FormCreate();
    LayoutClient();
    prefetch_->OnReadingEnded = [this](const QString& Path) {
        QMetaObject::invokeMethod(this, [this, Path] { FullPictureRead(Path); }, Qt::QueuedConnection);
    };
}

TForm1::~TForm1()
{
    // No reading may end into a form half gone.
    prefetch_.reset();
    if (qApp)
        qApp->removeEventFilter(this);
    CurrentFolder.clear();
    CurrentFile.clear();
}

void TForm1::createComponents()
{
    ImageAlign1 = new TImageAlign(this);
    ImageAlign1->setObjectName(QStringLiteral("ImageAlign1"));
    ImageAlign1->Align = TAlign::alClient;
    ImageAlign1->SetAutoSize(true);
    ImageAlign1->SetProportional(true);
    ImageAlign1->SetZoom(100);
    ImageAlign1->OnZooming = [this] { ImageAlign1Zooming(); };

    TntPanel1 = new QFrame(this);
    TntPanel1->setObjectName(QStringLiteral("TntPanel1"));
    TntPanel1->setFrameShape(QFrame::Box);
    TntPanel1->setLineWidth(1);
    // A face of its own, so its captions read over any picture and any window colour.
    SetBackground(TntPanel1, QApplication::palette(TntPanel1).color(QPalette::Window));
    QFont pf(QStringLiteral("Tahoma"));
    pf.setPixelSize(12);
    TntPanel1->setFont(pf);
    auto* row = new QHBoxLayout(TntPanel1);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSizeConstraint(QLayout::SetFixedSize);
    SpinEdit1 = new ResizeToField(TntPanel1);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setRange(32, 5000);
    SpinEdit1->setValue(32);
    // A right click anywhere in the window opens the window's menu, here too: the field
    // and its text part hand the click on instead of showing their own edit menu.
    SpinEdit1->setContextMenuPolicy(Qt::NoContextMenu);
    if (QLineEdit* edit = SpinEdit1->findChild<QLineEdit*>())
        edit->setContextMenuPolicy(Qt::NoContextMenu);
    TntButton1 = new QPushButton(QStringLiteral("GO"), TntPanel1);
    TntButton1->setObjectName(QStringLiteral("TntButton1"));
    W1 = new QRadioButton(QStringLiteral("Width"), TntPanel1);
    W1->setObjectName(QStringLiteral("W1"));
    W1->setChecked(true);
    H1 = new QRadioButton(QStringLiteral("Height"), TntPanel1);
    H1->setObjectName(QStringLiteral("H1"));
    M1 = new QRadioButton(QStringLiteral("Max"), TntPanel1);
    M1->setObjectName(QStringLiteral("M1"));
    TntLabel1 = new QLabel(QStringLiteral("Close >"), TntPanel1);
    TntLabel1->setObjectName(QStringLiteral("TntLabel1"));
    for (QWidget* w : {static_cast<QWidget*>(SpinEdit1), static_cast<QWidget*>(TntButton1),
                       static_cast<QWidget*>(W1), static_cast<QWidget*>(H1), static_cast<QWidget*>(M1),
                       static_cast<QWidget*>(TntLabel1)})
        row->addWidget(w);
    TntPanel1->move(0, 0);
    TntPanel1->hide();

    Files = new QListWidget(this);
    Files->setObjectName(QStringLiteral("Files"));
    Files->setUniformItemSizes(true);
    Files->setStyleSheet(QStringLiteral("QListWidget::item { height: 16px; }"));
    Files->setSelectionMode(QAbstractItemView::SingleSelection);
    Files->hide();
    connect(Files, &QListWidget::currentRowChanged, this, Guarded([this] {
        if (!selectingFromCode_)
            FilesClick();
    }));

    TntPanel2 = new QWidget(this);
    TntPanel2->setObjectName(QStringLiteral("TntPanel2"));
    SetBackground(TntPanel2, KeyColor());
    TntPanel2->hide();

    Help = new QTextEdit(this);
    Help->setObjectName(QStringLiteral("Help"));
    Help->setFrameShape(QFrame::NoFrame);
    Help->document()->setDocumentMargin(10);
    Help->setReadOnly(true);
    Help->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Help->setPlainText(QStringLiteral("Help"));
    Help->setAcceptDrops(false);
    Help->viewport()->setAcceptDrops(false);
    // A right click hides the panel rather than opening the menu over it.
    Help->setContextMenuPolicy(Qt::PreventContextMenu);
    Help->hide();

    HorzScrollBar = new QScrollBar(Qt::Horizontal, this);
    VertScrollBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {HorzScrollBar, VertScrollBar}) {
        bar->setContextMenuPolicy(Qt::NoContextMenu);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setRange(0, 0);
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this, [this] { LayoutClient(); });
    }

    KeyShaper = new ColorKeyShaper(this, KeyColor().rgb());
    setAcceptDrops(true);
}

void TForm1::FormCreate()
{
    // Shell drops arrive through the window's drop events (setAcceptDrops above);
    // Qt paints every widget through a back buffer already.
    Help1->trigger();
    ImageAlign1->Picture()->OnChange = [this] {
        UpdateScrollRanges();
        UpdateCaption(ImageAlign1->Picture());
    };
    QStringList saveTypes;
    for (const FormatDescriptor* format : PictureFormats())
        if (format->writer.write && format->writer.saveFilterLabel)
            saveTypes << QStringLiteral("%1 *.%2|*.%2").arg(QLatin1String(format->writer.saveFilterLabel),
                                                            QLatin1String(format->extension));
    SaveDialogFilter = saveTypes.join('|');
}

int TForm1::FilesWidth() const { return Files->isVisible() || !Files->isHidden() ? Files->width() : 0; }

int TForm1::ClientWidth() const { return width() + nudge_ - (VertScrollBar->isHidden() ? 0 : VertScrollBar->width()); }

int TForm1::ClientHeight() const { return height() - (HorzScrollBar->isHidden() ? 0 : HorzScrollBar->height()); }

void TForm1::SetClientWidth(int w) { resize(width() - ClientWidth() + w, height()); }

void TForm1::SetClientHeight(int h) { resize(width(), height() - ClientHeight() + h); }

void TForm1::SetHorzRange(int range)
{
    hRange_ = qMax(0, range);
    LayoutClient();
}

void TForm1::SetVertRange(int range)
{
    vRange_ = qMax(0, range);
    LayoutClient();
}

void TForm1::SetColor(const QColor& c)
{
    color_ = c;
    SetBackground(this, c);
    update();
}

void TForm1::LayoutClient()
{
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int outerW = width() + nudge_;
    const int filesW = Files->isHidden() ? 0 : Files->width();
    // A bar shows only while its range exceeds the room it scrolls; each bar takes room
    // from the other's direction, so settle in two rounds.
    bool hShown = false, vShown = false;
    for (int round = 0; round < 2; ++round) {
        int cw = outerW - (vShown ? extent : 0) - filesW;
        int ch = height() - (hShown ? extent : 0);
        hShown = hBarVisible_ && hRange_ > cw;
        vShown = vBarVisible_ && vRange_ > ch;
    }
    const int cw = outerW - (vShown ? extent : 0);
    const int ch = height() - (hShown ? extent : 0);
    const int viewW = qMax(0, cw - filesW);

    QSignalBlocker hb(HorzScrollBar), vb(VertScrollBar);
    HorzScrollBar->setRange(0, hShown ? qMax(0, hRange_ - viewW) : 0);
    HorzScrollBar->setPageStep(qMax(1, viewW));
    HorzScrollBar->setSingleStep(qMax(1, viewW / 10));
    HorzScrollBar->setGeometry(0, height() - extent, cw, extent);
    HorzScrollBar->setVisible(hShown);
    VertScrollBar->setRange(0, vShown ? qMax(0, vRange_ - ch) : 0);
    VertScrollBar->setPageStep(qMax(1, ch));
    VertScrollBar->setSingleStep(qMax(1, ch / 10));
    VertScrollBar->setGeometry(outerW - extent, 0, extent, ch);
    VertScrollBar->setVisible(vShown);

    const int hPos = HorzScrollBar->value(), vPos = VertScrollBar->value();
    ImageAlign1->setGeometry(filesW - hPos, -vPos, qMax(hRange_, viewW), qMax(vRange_, ch));
    if (!Files->isHidden())
        Files->setGeometry(0, 0, filesW, ch);
    Help->setGeometry(filesW, 0, viewW, ch);
    TntPanel2->setGeometry(filesW, 0, viewW, ch);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutClient();
    RunGuarded([this] { FormResize(); });
}

bool TForm1::windowContains(QObject* o) const
{
    if (!o || !o->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(o);
    return w == this || w->window() == this;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // This filter watches the whole application, so it sees every event exactly once
    // per receiver.
    if (type == QEvent::KeyPress && delivering_ && watched == Help) {
        // The panel's own key event, after the window's key preview.
        auto* k = static_cast<QKeyEvent*>(event);
        RunGuarded([&] { HelpKeyDown(k->key(), k->modifiers()); });
        return false;
    }
    if (type == QEvent::MouseButtonPress && watched == Help->viewport()) {
        auto* m = static_cast<QMouseEvent*>(event);
        RunGuarded([&] { HelpMouseDown(m->button()); });
        return false;
    }
    if (delivering_ || (type != QEvent::KeyPress && type != QEvent::Wheel) || !windowContains(watched))
        return QObject::eventFilter(watched, event);

    // The first receiver of a key or wheel event in this window: the window's own
    // handlers run first, then the event goes on its usual way exactly once.
    if (type == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        bool consumed = false;
        RunGuarded([&] { consumed = DispatchShortcut(k->key(), k->modifiers()); });
        if (consumed) {
            k->accept();
            return true;
        }
        RunGuarded([&] { FormKeyDown(k->key(), k->modifiers()); });
    } else {
        auto* w = static_cast<QWheelEvent*>(event);
        // Some systems turn Shift+wheel into a sideways turn; the amount is the same.
        const int delta = w->angleDelta().y() != 0 ? w->angleDelta().y() : w->angleDelta().x();
        RunGuarded([&] { TntFormMouseWheel(w->modifiers(), delta); });
    }
    delivering_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{delivering_};
    QCoreApplication::sendEvent(watched, event);
    // Already delivered along the parent chain: stop the outer delivery here.
    event->accept();
    return true;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    TntPopupMenu1->popup(event->globalPos());
    event->accept();
}

namespace {
QStringList DroppedNames(const QMimeData* data)
{
    QStringList names;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                names << url.toLocalFile();
    return names;
}
} // namespace

namespace {
void AcceptFileDrag(QDragMoveEvent* event)
{
    if (!DroppedNames(event->mimeData()).isEmpty() &&
        (event->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
        if (!(event->proposedAction() & (Qt::CopyAction | Qt::LinkAction)))
            event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}
} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void TForm1::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void TForm1::dropEvent(QDropEvent* event)
{
    QStringList names = DroppedNames(event->mimeData());
    try {
        DropFileTarget1Drop(names);
        if (!(event->proposedAction() & (Qt::CopyAction | Qt::LinkAction)))
            event->setDropAction(Qt::CopyAction);
        event->accept();
    } catch (...) {
        // The drop target refuses the drop and shows nothing.
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

} // namespace capture
