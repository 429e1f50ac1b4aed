#include "picwindow/tntimage.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/picturerect.h"

#include <QPainter>

TTntImage::TTntImage(QWidget* parent) : QWidget(parent), picture_(new TTntPicture(this))
{
    picture_->OnChange = [this] { pictureChanged(); };
    connect(picture_, &TTntPicture::graphicReplaced, this, [this] {
        shown_.Replaced();
    });
}

TTntImage::~TTntImage()
{
    if (TGraphic* g = picture_->Graphic())
        g->StopAnimation();
}

void TTntImage::setAndRepaint(bool& field, bool value)
{
    if (field != value) {
        field = value;
        update();
        emit contentChanged();
    }
}

void TTntImage::SetTransparent(bool on)
{
    if (transparent_ != on) {
        transparent_ = on;
        pictureChanged();
    }
}

void TTntImage::SetAutoSize(bool on)
{
    autoSize_ = on;
    if (on && picture_->Width() > 0 && picture_->Height() > 0)
        resize(picture_->Width(), picture_->Height());
}

void TTntImage::pictureChanged()
{
    shown_.Changed();
    if (TGraphic* g = picture_->Graphic())
        if (!g->InheritsFrom(TMetafile::StaticClass()) && !g->InheritsFrom(TIcon::StaticClass()))
            g->SetTransparent(transparent_);
    if (autoSize_ && picture_->Width() > 0 && picture_->Height() > 0)
        resize(picture_->Width(), picture_->Height());
    startAnimation();
    update();
    emit contentChanged();
}

void TTntImage::startAnimation()
{
    shown_.Play(isVisible(), [this] {
        update();
        emit contentChanged();
    });
}

TRect TTntImage::DestRect() const
{
    ImageRectInput in;
    in.pictureWidth = picture_->Width();
    in.pictureHeight = picture_->Height();
    in.clientWidth = width();
    in.clientHeight = height();
    in.stretch = stretch_;
    in.proportional = proportional_;
    in.center = center_;
    return ImageControlPictureRect(in);
}

void TTntImage::paintEvent(QPaintEvent*)
{
    TGraphic* g = picture_->Graphic();
    if (!g)
        return;
    TRect r = DestRect();
    QPainter p(this);
    shown_.Draw(p, QRect(r.Left, r.Top, r.Width(), r.Height()));
}

void TTntImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize();
    emit resized();
}

void TTntImage::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (OnResize)
        OnResize();
    emit resized();
}

void TTntImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startAnimation();
}

void TTntImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    shown_.Stop();
}
