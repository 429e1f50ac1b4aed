#pragma once
// The application object of the capture viewer's tests, with the capture registry filled.
#include "imaging/registry.h"

#include <QApplication>

inline QApplication* CaptureTestApp()
{
    static int argc = 1;
    static char name[] = "capture_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        FillRegistryForCapture();
        return a;
    }();
    return app;
}
