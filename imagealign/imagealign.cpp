#include "imagealign/imagealign.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/metafile/metafile.h"

#include <QPainter>
#include <QPaintEvent>

TImageAlign::TImageAlign(QWidget* parent) : QWidget(parent), picture_(new TTntPicture(this))
{
    picture_->OnChange = [this] { PictureModified(); };
    picture_->OnProgress = [this](int percent) { PictureProgress(percent, true); };
    // Housekeeping that must follow every picture change, whoever handles OnChange.
    connect(picture_, &TTntPicture::graphicReplaced, this, [this] {
        shown_.Replaced();
        updateOpaqueStyle(computeRect());
    });
    connect(picture_, &TTntPicture::changed, this, [this] { pictureContentChanged(); });
    borderWidth_ = 0;
    resize(105, 105);
    SetZoom(100);
}

TImageAlign::~TImageAlign()
{
    if (TGraphic* g = picture_->Graphic())
        g->StopAnimation();
}

void TImageAlign::SetPicture(const TTntPicture* picture) { picture_->Assign(picture); }

void TImageAlign::SetStretch(bool on)
{
    if (on != stretch_) {
        stretch_ = on;
        PictureModified();
    }
}

void TImageAlign::SetProportional(bool on)
{
    if (on != proportional_) {
        proportional_ = on;
        PictureModified();
    }
}

void TImageAlign::SetTransparent(bool on)
{
    if (on != transparent_) {
        transparent_ = on;
        PictureModified();
    }
}

void TImageAlign::SetBorderWidth(int32_t w)
{
    if (w != borderWidth_) {
        borderWidth_ = w;
        PictureModified();
    }
}

void TImageAlign::SetImageHAlign(THAlign a)
{
    if (a != hAlign_) {
        hAlign_ = a;
        PictureModified();
    }
}

void TImageAlign::SetImageVAlign(TVAlign a)
{
    if (a != vAlign_) {
        vAlign_ = a;
        PictureModified();
    }
}

void TImageAlign::SetZoom(int32_t value)
{
    if (value == zoom_)
        return;
    zoom_ = value < 1 ? 1 : value;
    PictureModified();
    if (OnZooming)
        OnZooming();
    emit zooming();
}

void TImageAlign::SetAutoSize(bool on)
{
    autoSize_ = on;
    if (on && Align != TAlign::alClient) {
        int w = width(), h = height();
        if (CanAutoSize(w, h))
            resize(w, h);
    }
}

bool TImageAlign::CanAutoSize(int& newWidth, int& newHeight) const
{
    int pw = picture_->Width(), ph = picture_->Height();
    if (pw <= 0 || ph <= 0)
        return true;
    if (Align == TAlign::alNone || Align == TAlign::alLeft || Align == TAlign::alRight)
        newWidth = pw + borderWidth_;
    if (Align == TAlign::alNone || Align == TAlign::alTop || Align == TAlign::alBottom)
        newHeight = ph + borderWidth_;
    return true;
}

TRect TImageAlign::computeRect() const { return ZoomAlignPictureRect(LayoutFor(picture_->Width(), picture_->Height())); }

ZoomAlignInput TImageAlign::LayoutFor(int32_t pictureWidth, int32_t pictureHeight) const
{
    ZoomAlignInput in;
    in.pictureWidth = pictureWidth;
    in.pictureHeight = pictureHeight;
    in.clientWidth = width();
    in.clientHeight = height();
    in.zoom = zoom_;
    in.stretch = stretch_;
    in.proportional = proportional_;
    in.hAlign = hAlign_;
    in.vAlign = vAlign_;
    return in;
}

TRect TImageAlign::PictureRect()
{
    TRect r = computeRect();
    LastPictureRect = r;
    LastDrawnWidth = r.Width();
    LastDrawnHeight = r.Height();
    return r;
}

int32_t TImageAlign::DrawnWidth()
{
    TRect r = PictureRect();
    return r.Width();
}

int32_t TImageAlign::DrawnHeight()
{
    TRect r = PictureRect();
    return r.Height();
}

void TImageAlign::PictureModified()
{
    if (autoSize_ && picture_->Width() > 0 && picture_->Height() > 0 && Align != TAlign::alClient) {
        int w = picture_->Width(), h = picture_->Height();
        CanAutoSize(w, h);
        resize(w, h);
    }
    if (TGraphic* g = picture_->Graphic()) {
        if (!g->InheritsFrom(TMetafile::StaticClass()) && !g->InheritsFrom(TIcon::StaticClass()))
            g->SetTransparent(transparent_);
        updateOpaqueStyle(PictureRect());
    } else {
        updateOpaqueStyle(TRect{});
    }
    if (!Painting)
        update();
}

void TImageAlign::updateOpaqueStyle(const TRect& drawn)
{
    const TGraphic* g = picture_->Graphic();
    const bool covered = g && !g->Transparent() && drawn.Left <= 0 && drawn.Top <= 0 && drawn.Right >= width()
        && drawn.Bottom >= height();
    if (covered == testAttribute(Qt::WA_OpaquePaintEvent))
        return;
    setAttribute(Qt::WA_OpaquePaintEvent, covered);
    // What the parent skipped while the view claimed to cover itself is painted now.
    if (!covered && !Painting)
        update();
}

void TImageAlign::PictureProgress(int percentDone, bool redrawNow)
{
    if (IncrementalDisplay && redrawNow)
        repaint();
    if (OnProgress)
        OnProgress(percentDone);
}

void TImageAlign::pictureContentChanged()
{
    shown_.Changed();
    // The window may have routed the change notification away from PictureModified.
    updateOpaqueStyle(computeRect());
    startAnimation();
}

void TImageAlign::startAnimation()
{
    shown_.Play(isVisible(), [this] {
        update();
    });
}

void TImageAlign::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startAnimation();
}

void TImageAlign::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateOpaqueStyle(computeRect());
}

void TImageAlign::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    shown_.Stop();
}

void TImageAlign::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    bool saved = Painting;
    Painting = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{Painting, saved};
    TGraphic* g = picture_->Graphic();
    if (!g)
        return;
    TRect r = PictureRect();
    QPainter p(this);
    shown_.Draw(p, QRect(r.Left, r.Top, r.Width(), r.Height()));
}
