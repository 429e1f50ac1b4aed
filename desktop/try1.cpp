// The window, its fixed properties, the hot keys and the sizing to the picture.
#include "desktop/try1.h"

#include "imaging/formats/gif.h"
#include "picwindow/tntimage.h"
#include "platform/guard.h"
#include "platform/hotkeys.h"
#include "platform/menushortcuts.h"
#include "platform/programfiles.h"
#include "platform/prompts.h"
#include "platform/windowsystem.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QResizeEvent>

// The resource lives in a static library, so it is registered by hand.
static void InitDesktopResources()
{
    Q_INIT_RESOURCE(pavisk);
}

namespace desktop {

namespace {
constexpr int kClickThroughHotKey = 1;
constexpr int kHideShowHotKey = 2;
} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    InitDesktopResources();
    DefaultPictureFolder = ::DefaultPictureFolder();
    setWindowTitle(QStringLiteral("Screen Vellisk"));
    resize(404, 300);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);

    TNTImageRect1 = new tTNTImageRect(this);
    TNTImageRect1->SetStretch(true);
    TNTImageRect1->SetProportional(true);
    TNTImageRect1->SetTransparent(true);
    TNTImageRect1->setFocusPolicy(Qt::NoFocus);
    TNTImageRect1->setGeometry(rect());
    TNTImageRect1->installEventFilter(this);
    loadBuiltInPicture();

    DropComboTarget1 = new PictureDropTarget(this, [this](const DropItems& items) {
        RunGuarded([&] { DropComboTarget1Drop(items); });
    });
    createMenu();

    ApplyOpacity(this, opacity_);
    shaper_ = new ColorKeyShaper(this, qRgb(255, 255, 255));
    connect(TNTImageRect1, &TTntImage::contentChanged, shaper_, &ColorKeyShaper::ContentChanged);

    hotKeys_ = new GlobalHotKeys(this);
    connect(hotKeys_, &GlobalHotKeys::activated, this, [this](int id) { RunGuarded([&] { WMHotKey(id); }); });

    RunGuarded([&] { FormCreate(); });

    // Centred with the size FormCreate left.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TForm1::~TForm1() = default;

void TForm1::loadBuiltInPicture()
{
    QFile file(QStringLiteral(":/desktop/builtin.gif"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    auto gif = std::make_unique<TGIFImage>();
    gif->LoadFromStream(file);
    gif->SetAnimate(true);
    TNTImageRect1->Picture()->AdoptGraphic(std::move(gif));
}

void TForm1::createMenu()
{
    TntPopupMenu1 = new QMenu(this);
    auto item = [this](const QString& caption, const QKeySequence& key, void (TForm1::*handler)()) {
        QAction* a = TntPopupMenu1->addAction(caption);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
        return a;
    };
    Loadimagefile1 = item(QStringLiteral("Load image file"), QKeySequence(Qt::CTRL | Qt::Key_F), &TForm1::Loadimagefile1Click);
    Pastefile1 = item(QStringLiteral("Paste copied file"), QKeySequence(Qt::CTRL | Qt::Key_V), &TForm1::Pastefile1Click);
    Copy1 = item(QStringLiteral("Copy image file"), QKeySequence(Qt::CTRL | Qt::Key_C), &TForm1::Copy1Click);
    default1 = item(QStringLiteral("Set as default image"), QKeySequence(Qt::CTRL | Qt::Key_D), &TForm1::default1Click);
    ransparency1 = item(QStringLiteral("Transparency"), QKeySequence(Qt::CTRL | Qt::Key_T), &TForm1::ransparency1Click);
    MInimize1 = item(QStringLiteral("MInimize"), QKeySequence(Qt::CTRL | Qt::Key_M), &TForm1::MInimize1Click);
    Quit1 = item(QStringLiteral("Quit"), QKeySequence(Qt::Key_Escape), &TForm1::Quit1Click);
    connect(TntPopupMenu1, &QMenu::aboutToShow, this, [this] { RunGuarded([&] { TntPopupMenu1Popup(); }); });
}

void TForm1::FormCreate()
{
    // Qt paints every widget through a back buffer, so double buffering is already on.
    const Qt::KeyboardModifiers shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    std::set<int> refused = hotKeys_->RegisterAll({
        {kClickThroughHotKey, shiftCtrl, Qt::Key_T, QStringLiteral("click-through")},
        {kHideShowHotKey, shiftCtrl, Qt::Key_H, QStringLiteral("hide/show")},
    });
    if (refused.count(kClickThroughHotKey))
        ShowMessage(QStringLiteral("Unable to set SHIFT+CTRL+T (click-through) hotkey."));
    if (refused.count(kHideShowHotKey))
        ShowMessage(QStringLiteral("Unable to set SHIFT+CTRL+H (hide/show) hotkey."));
    LoadDefaultPicture();
}

bool TForm1::HotKeyHeld(int id) const
{
    return hotKeys_->IsRegistered(id);
}

void TForm1::WMHotKey(int id)
{
    if (id == kClickThroughHotKey) {
        SetClickThrough(this, !IsClickThrough(this));
    } else if (id == kHideShowHotKey) {
        // A window just minimised may still count as active until the focus change arrives.
        if (!isMinimized() && (QGuiApplication::applicationState() == Qt::ApplicationActive || isActiveWindow())) {
            showMinimized();
        } else if (isMinimized()) {
            showNormal();
            raise();
            activateWindow();
        }
        FlushWindowSystem();
    }
}

void TForm1::FormClose()
{
    hotKeys_->Unregister(kClickThroughHotKey);
    hotKeys_->Unregister(kHideShowHotKey);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    RunGuarded([&] { FormClose(); });
    CurrentFile.clear();
    event->accept();
}

void TForm1::FitWindowToPicture(int Delta)
{
    ::FitWindowToPicture(this, TNTImageRect1, Delta);
    // A hidden window gets its resize event only when shown; the picture control fills
    // the client area at once, so a second fit sees the new size.
    TNTImageRect1->setGeometry(rect());
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    TNTImageRect1->setGeometry(rect());
}

void TForm1::SetOpacity(int value)
{
    opacity_ = value & 0xFF;
    ApplyOpacity(this, opacity_);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Menu shortcuts act first; a key they take never reaches FormKeyDown. The enable
    // states are those of the menu's last opening.
    if (DispatchMenuShortcut(TntPopupMenu1, event))
        return;
    RunGuarded([&] { FormKeyDown(event); });
}

void TForm1::wheelEvent(QWheelEvent* event)
{
    RunGuarded([&] { FormMouseWheel(event); });
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    TntPopupMenu1->exec(event->globalPos());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TNTImageRect1) {
        if (event->type() == QEvent::MouseButtonPress) {
            RunGuarded([&] { TNTImageRect1MouseDown(static_cast<QMouseEvent*>(event)); });
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                RunGuarded([&] { TNTImageRect1DblClick(); });
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace desktop
