// The floating window itself: its fixed properties, showing, keys, dragging and menu.
#include "capture/form2.h"

#include "imaging/bitmap.h"
#include "picwindow/tntimage.h"
#include "platform/guard.h"
#include "platform/windowsystem.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>

// The resource lives in a static library, so it is registered by hand.
static void InitFloatingResources()
{
    Q_INIT_RESOURCE(orvane);
}

namespace capture {

namespace {
constexpr int kStartOpacity = 100;
const QRgb kWhite = qRgb(255, 255, 255);
} // namespace

// Not a child of the main window: a top-level window of its own has its own task-bar
// entry and stays on screen when the main window is minimised.
TForm2::TForm2(QWidget* mainWindow, const QString& defaultName, const QString& defaultNameToWrite)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), DefaultName(defaultName),
      DefaultNameToWrite(defaultNameToWrite.isEmpty() ? defaultName : defaultNameToWrite), mainWindow_(mainWindow),
      opacity_(kStartOpacity)
{
    InitFloatingResources();
    // Closing it only hides it; the program ends with the main window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Orvane"));
    resize(451, 212);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);

    Image1 = new tTNTImageRect(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->SetStretch(true);
    Image1->SetProportional(true);
    Image1->SetTransparent(true);
    Image1->setFocusPolicy(Qt::NoFocus);
    Image1->setGeometry(rect());
    Image1->installEventFilter(this);
    loadBuiltInPicture();

    DropComboTarget1 = new PictureDropTarget(this, [this](const DropItems& items) {
        RunGuarded([&] { DropComboTarget1Drop(items); });
    });
    createMenu();

    shaper_ = new ColorKeyShaper(this, kWhite);
    connect(Image1, &TTntImage::contentChanged, shaper_, &ColorKeyShaper::ContentChanged);

    RunGuarded([&] { FormCreate(); });
}

TForm2::~TForm2() = default;

void TForm2::loadBuiltInPicture()
{
    QImage img(QStringLiteral(":/capture/floating.png"));
    if (img.isNull())
        return;
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetImage(img.convertToFormat(QImage::Format_BGR888), TPixelFormat::pf24bit);
    Image1->Picture()->AdoptGraphic(std::move(bitmap));
}

void TForm2::createMenu()
{
    TntPopupMenu1 = new QMenu(this);
    auto item = [this](const QString& caption, void (TForm2::*handler)()) {
        QAction* a = TntPopupMenu1->addAction(caption);
        connect(a, &QAction::triggered, this, [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
        return a;
    };
    Load1 = item(QStringLiteral("Load"), &TForm2::Load1Click);
    Paste1 = item(QStringLiteral("Paste"), &TForm2::Paste1Click);
    Resize1 = item(QStringLiteral("Resize"), &TForm2::Resize1Click);
    ransparency1 = item(QStringLiteral("Transparency"), &TForm2::ransparency1Click);
    SAveasdefault1 = item(QStringLiteral("Save as default"), &TForm2::SAveasdefault1Click);
    Hide1 = item(QStringLiteral("Hide"), &TForm2::Hide1Click);
    connect(TntPopupMenu1, &QMenu::aboutToShow, this, [this] { RunGuarded([&] { TntPopupMenu1Popup(); }); });
}

void TForm2::setVisible(bool visible)
{
    if (visible && !shownBefore_ && mainWindow_) {
        shownBefore_ = true;
        const QPoint centre = mainWindow_->frameGeometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    QWidget::setVisible(visible);
}

void TForm2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    RunGuarded([&] { FormShow(); });
}

void TForm2::FormShow()
{
    // Qt paints through a back buffer already; the opacity is applied afresh each time.
    ApplyOpacity(this, opacity_);
}

void TForm2::SetOpacity(int value)
{
    opacity_ = value & 0xFF;
    ApplyOpacity(this, opacity_);
}

void TForm2::BringToFront()
{
    raise();
    activateWindow();
    FlushWindowSystem();
}

void TForm2::FitWindowToPicture(int Delta)
{
    ::FitWindowToPicture(this, Image1, Delta);
    // A hidden window gets its resize event only when shown; the picture control fills
    // the client area at once, so a second fit sees the new size.
    Image1->setGeometry(rect());
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Image1->setGeometry(rect());
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    RunGuarded([&] { FormKeyDown(event->key(), event->modifiers()); });
}

void TForm2::FormKeyDown(int Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_Escape || Key == Qt::Key_L)
        close();
    // Qt leaves Shift out of the Shift key's own press; it is held all the same, so
    // pressing it here keeps the keyboard.
    const bool shiftHeld = (Shift & Qt::ShiftModifier) || Key == Qt::Key_Shift;
    if (!shiftHeld) {
        if (mainWindow_) {
            mainWindow_->raise();
            mainWindow_->activateWindow();
            FlushWindowSystem();
        }
        return;
    }
    HandleArrowKey(Key, height(), opacity_, [this](int delta) { FitWindowToPicture(delta); },
                   [this](int value) { SetOpacity(value); });
}

void TForm2::Image1MouseDown(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        DragWindowWithMouse(this);
}

void TForm2::contextMenuEvent(QContextMenuEvent* event)
{
    TntPopupMenu1->exec(event->globalPos());
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonPress)
        RunGuarded([&] { Image1MouseDown(static_cast<QMouseEvent*>(event)); });
    return QWidget::eventFilter(watched, event);
}

void TForm2::ransparency1Click()
{
    SwitchTransparency(this, Image1, shaper_);
}

void TForm2::Hide1Click()
{
    close();
}

} // namespace capture
