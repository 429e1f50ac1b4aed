#include "imaging/picture.h"

TTntPicture::TTntPicture(QObject* parent) : QObject(parent) {}

TTntPicture::~TTntPicture()
{
    if (graphic_) {
        graphic_->StopAnimation();
        graphic_->OnChange = nullptr;
        graphic_->OnProgress = nullptr;
    }
}

void TTntPicture::hook()
{
    if (!graphic_)
        return;
    graphic_->OnChange = [this] { Changed(); };
    graphic_->OnProgress = [this](int percent) {
        if (OnProgress)
            OnProgress(percent);
        emit progress(percent);
    };
}

void TTntPicture::SetGraphic(const TGraphic* graphic)
{
    AdoptGraphic(graphic ? graphic->Clone() : nullptr);
}

void TTntPicture::AdoptGraphic(std::unique_ptr<TGraphic> graphic)
{
    if (graphic_) {
        graphic_->StopAnimation();
        graphic_->OnChange = nullptr;
        graphic_->OnProgress = nullptr;
    }
    graphic_ = std::move(graphic);
    hook();
    emit graphicReplaced();
    Changed();
}

void TTntPicture::Assign(const TTntPicture* other)
{
    SetGraphic(other ? other->Graphic() : nullptr);
}

std::unique_ptr<TGraphic> TTntPicture::TakeGraphic()
{
    if (graphic_) {
        graphic_->StopAnimation();
        graphic_->OnChange = nullptr;
        graphic_->OnProgress = nullptr;
    }
    std::unique_ptr<TGraphic> taken = std::move(graphic_);
    emit graphicReplaced();
    return taken;
}

void TTntPicture::Changed()
{
    if (OnChange)
        OnChange();
    emit changed();
}
