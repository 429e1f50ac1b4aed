#pragma once
// Closes whatever popup menu is open, every interval, and remembers the last one, so that
// a test can see which menu a click opened even when that menu blocks in its own loop.
#include <QApplication>
#include <QTimer>
#include <QWidget>

class PopupCloser {
public:
    explicit PopupCloser(int intervalMs)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                opened = popup;
                popup->close();
            }
        });
        timer_.start(intervalMs);
    }
    QWidget* opened = nullptr;

private:
    QTimer timer_;
};
