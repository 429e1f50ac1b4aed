#pragma once
// Changes that leave the capture viewer's picture smaller than its view, each starting from
// a picture that covered the whole view, and what the window must show afterwards: the
// window colour where the old picture was, the new picture where it is drawn now. Shared by
// the offscreen and the X11 tests, which read the pixels each in their own way.
#include "capture/main.h"
#include "imagealign/imagealign.h"

#include <QAction>
#include <QImage>
#include <QPoint>
#include <QString>
#include <functional>
#include <gtest/gtest.h>

namespace viewchanges {

struct Files {
    QString large;   // red, larger than the client area in both directions
    QString fitting; // red, exactly the client area's shape
    QString small;   // blue, 100 x 50
};

// Writes the three pictures into folder.
inline Files WritePictures(const QString& folder, QSize client)
{
    auto write = [](const QString& path, QSize size, QColor colour) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        img.save(path, "PNG");
        return path;
    };
    return Files{write(folder + "/large.png", {1400, 1000}, Qt::red), write(folder + "/fitting.png", client, Qt::red),
                 write(folder + "/small.png", {100, 50}, Qt::blue)};
}

struct Case {
    const char* name;
    bool proportional;                          // the view's mode before the change
    bool fitting;                               // start from the fitting picture, not the large one
    std::function<void(capture::TForm1&, const Files&)> change;
    QPoint windowColourAt;                      // in client coordinates, after the change
    QPoint pictureAt;                           // where the new picture shows (its colour given)
    QRgb pictureColour;
};

inline const std::vector<Case>& Cases()
{
    using capture::TForm1;
    static const std::vector<Case> cases = {
        {"stepping to a smaller picture", false, false,
         [](TForm1& f, const Files& p) { f.LoadPicture(f.ImageAlign1, p.small); }, {500, 300}, {50, 25},
         qRgb(0, 0, 255)},
        {"a smaller picture centred", false, false,
         [](TForm1& f, const Files& p) {
             f.LoadPicture(f.ImageAlign1, p.small);
             f.Centre1->trigger();
             f.Centre2->trigger();
         },
         {50, 25}, {473, 335}, qRgb(0, 0, 255)}, // (947 - 100) / 2, (670 - 50) / 2
        {"zooming out", false, false, [](TForm1& f, const Files&) { f.ImageAlign1->SetZoom(40); }, {700, 500},
         {100, 100}, qRgb(255, 0, 0)},
        {"showing the file list", true, true, [](TForm1& f, const Files&) { f.Filelist1Click(); }, {500, 600},
         {500, 100}, qRgb(255, 0, 0)},
        {"a smaller window", true, true,
         [](TForm1& f, const Files&) {
             f.Portrait1->setChecked(false);
             f.N640x4801->trigger();
         },
         {300, 470}, {300, 100}, qRgb(255, 0, 0)},
    };
    return cases;
}

// Puts the window into the case's starting state: the view in its mode, covered wholly.
// The mode is switched with the picture shown, so that the view's own change handler sees
// the covering picture (the window takes the picture's change notification for itself).
inline void Prepare(capture::TForm1& f, const Case& c, const Files& pictures)
{
    f.LoadPicture(f.ImageAlign1, c.fitting ? pictures.fitting : pictures.large);
    f.Proportionalview1->trigger();
    if (f.Proportionalview1->isChecked() != c.proportional)
        f.Proportionalview1->trigger();
}

// Runs every case on a fresh window of the fixture (which has `form`), reading what the
// window shows with `shown`.
template <class Fixture>
void CheckAll(const QString& folder, const std::function<QImage(capture::TForm1&)>& shown)
{
    const Files pictures = WritePictures(folder, {947, 670});
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Fixture w;
        Prepare(w.form, c, pictures);
        ASSERT_EQ(shown(w.form).pixel(c.windowColourAt), qRgb(255, 0, 0)) << "the old picture covers the view";
        c.change(w.form, pictures);
        const QImage img = shown(w.form);
        EXPECT_EQ(img.pixel(c.windowColourAt), qRgb(255, 255, 255)) << "the old picture's pixels stayed";
        EXPECT_EQ(img.pixel(c.pictureAt), c.pictureColour);
    }
}

} // namespace viewchanges
