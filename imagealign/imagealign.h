#pragma once
// The capture viewer's picture view: a zoom percentage, independent horizontal and
// vertical alignment, stretch and proportional fitting, and the recorded drawn rectangle.
#include "imaging/geometry.h"
#include "imaging/picture.h"
#include "imaging/picturerect.h"
#include "imaging/scaledrender.h"

#include <QWidget>
#include <functional>

// How a control is aligned in its parent; only the auto-size rule looks at it.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TImageAlign : public QWidget {
    Q_OBJECT
public:
    explicit TImageAlign(QWidget* parent = nullptr);
    ~TImageAlign() override;

    TTntPicture* Picture() const { return picture_; }
    // Copies the given picture into the owned one.
    void SetPicture(const TTntPicture* picture);

    bool Stretch() const { return stretch_; }
    void SetStretch(bool on);
    bool Proportional() const { return proportional_; }
    void SetProportional(bool on);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);
    int32_t BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int32_t w);
    THAlign ImageHAlign() const { return hAlign_; }
    void SetImageHAlign(THAlign a);
    TVAlign ImageVAlign() const { return vAlign_; }
    void SetImageVAlign(TVAlign a);
    int32_t Zoom() const { return zoom_; }
    // Stores max(value, 1) when value differs from the stored zoom (compared before
    // clamping), then runs PictureModified and OnZooming.
    void SetZoom(int32_t value);

    bool IncrementalDisplay = false;
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);
    TAlign Align = TAlign::alNone;

    // Where the picture is drawn, in client coordinates; records the result.
    TRect PictureRect();
    // The placement input of a picture of this size under the view's present settings.
    ZoomAlignInput LayoutFor(int32_t pictureWidth, int32_t pictureHeight) const;
    int32_t DrawnWidth();
    int32_t DrawnHeight();
    TRect LastPictureRect{};
    int32_t LastDrawnWidth = 0;
    int32_t LastDrawnHeight = 0;

    // The change handler: auto size, transparency, opaque style, repaint.
    void PictureModified();
    // The picture's progress notifications.
    void PictureProgress(int percentDone, bool redrawNow);
    // Qt has no palette displays: never anything to realise.
    bool RealizePicturePalette() const { return false; }
    // The auto-size query: proposes the picture size plus BorderWidth.
    bool CanAutoSize(int& newWidth, int& newHeight) const;

    bool Painting = false;
    std::function<void()> OnZooming;
    std::function<void(int percentDone)> OnProgress;

signals:
    void zooming();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pictureContentChanged();
    // Marks the view opaque only while the picture covers all of it; otherwise the parent
    // must paint behind it, or the previous picture's pixels stay around a smaller one.
    void updateOpaqueStyle(const TRect& drawn);
    void startAnimation();
    TRect computeRect() const;

    TTntPicture* picture_;
    bool stretch_ = false, proportional_ = false, transparent_ = false, autoSize_ = false;
    int32_t borderWidth_ = 0;
    THAlign hAlign_ = ihLeft;
    TVAlign vAlign_ = ivTop;
    int32_t zoom_ = 0;
    ShownPicture shown_{picture_};
};
