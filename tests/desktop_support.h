#pragma once
// Helpers shared by the desktop picture window's tests.
#include "desktop/try1.h"
#include "imaging/registry.h"
#include "picwindow/tntimage.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

inline QApplication* DesktopTestApp()
{
    static int argc = 1;
    static char name[] = "desktop_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        FillRegistryForDesktop();
        return a;
    }();
    return app;
}

// A picture of w x h with a coloured left half and a white right half, so rotation and
// keyed pixels can be told apart. format is a Qt writer name ("PNG", "JPEG", "BMP").
inline QString WriteTestPicture(const QString& path, int w, int h, const char* format = "PNG",
                                QColor colour = QColor(200, 30, 30))
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, colour);
    p.end();
    img.save(path, format);
    return path;
}
