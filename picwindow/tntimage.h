#pragma once
// The picture control of the borderless picture windows, and its variant that reports
// the rectangle it draws in.
#include "imaging/geometry.h"
#include "imaging/picture.h"
#include "imaging/scaledrender.h"

#include <QWidget>
#include <functional>

class TTntImage : public QWidget {
    Q_OBJECT
public:
    explicit TTntImage(QWidget* parent = nullptr);
    ~TTntImage() override;

    TTntPicture* Picture() const { return picture_; }
    void SetPicture(const TTntPicture* picture) { picture_->Assign(picture); }

    bool Stretch() const { return stretch_; }
    void SetStretch(bool on) { setAndRepaint(stretch_, on); }
    bool Center() const { return center_; }
    void SetCenter(bool on) { setAndRepaint(center_, on); }
    bool Proportional() const { return proportional_; }
    void SetProportional(bool on) { setAndRepaint(proportional_, on); }
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);
    bool IncrementalDisplay = false;
    QString Hint;

    // Fired after every change of the control's position or size.
    std::function<void()> OnResize;

signals:
    void resized();
    // The shown content changed (a new picture or an animation frame); windows that key
    // out a colour rebuild their shape from it.
    void contentChanged();

protected:
    // The rectangle the control draws its picture in.
    TRect DestRect() const;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setAndRepaint(bool& field, bool value);
    void pictureChanged();
    void startAnimation();

    TTntPicture* picture_;
    bool stretch_ = false, center_ = false, proportional_ = false, transparent_ = false, autoSize_ = false;
    ShownPicture shown_{picture_};
};

class tTNTImageRect : public TTntImage {
    Q_OBJECT
public:
    using TTntImage::TTntImage;
    // Where the picture is drawn, computed as the painting does; nothing is stored.
    TRect PictureRect() const { return DestRect(); }
    int32_t DrawnWidth() const { return PictureRect().Width(); }
    int32_t DrawnHeight() const { return PictureRect().Height(); }
};
