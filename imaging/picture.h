#pragma once
// The picture container: holds at most one graphic, takes a copy on every assignment
// and announces changes and loading progress.
#include "imaging/graphic.h"

#include <QObject>
#include <functional>
#include <memory>

class TTntPicture : public QObject {
    Q_OBJECT
public:
    explicit TTntPicture(QObject* parent = nullptr);
    ~TTntPicture() override;

    TGraphic* Graphic() const { return graphic_.get(); }
    // Takes a copy of graphic (none empties the picture).
    void SetGraphic(const TGraphic* graphic);
    // Takes the graphic itself, without a copy: for a freshly read picture.
    void AdoptGraphic(std::unique_ptr<TGraphic> graphic);
    // Copies another container's graphic.
    void Assign(const TTntPicture* other);
    // Releases and returns the graphic without announcing a change.
    std::unique_ptr<TGraphic> TakeGraphic();

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    // Announces a change of the held graphic (its own edits reach here too).
    void Changed();

    // Re-pointable change handler, as the original's OnChange property; the Qt signal
    // fires as well.
    std::function<void()> OnChange;
    std::function<void(int percent)> OnProgress;

signals:
    void changed();
    void progress(int percent);
    // The held graphic object was replaced (or removed), not merely edited.
    void graphicReplaced();

private:
    void hook();
    std::unique_ptr<TGraphic> graphic_;
};
