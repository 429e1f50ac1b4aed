// Loading a picture file into the view, and the caption that reports on it.
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/errors.h"
#include "imaging/kindbyname.h"
#include "imaging/previewgraphic.h"
#include "platform/guard.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace capture {

namespace {
void ShowLoadFailure(const QString& Path) { ShowMessage(Path + QChar(13) + QStringLiteral("Image failed to load!")); }
} // namespace

TGraphicClass TForm1::PictureKindFor(const QString& Path) { return KindForFileName(Path).kind; }

void TForm1::LoadPicture(TImageAlign* View, const QString& Path)
{
    const TGraphicClass kind = PictureKindFor(Path);
    // Kinds with a quick stand-in do not wait for a reading still in progress: the stand-in
    // shows now and the full picture replaces it when read.
    const bool mayPreview = !fullOnly_ && kind && kind->create()->OffersQuickPreview();
    pressingPast_ = mayPreview && !previewOf_.isEmpty();
    // The full picture behind the stand-in the user presses past is of no use now and
    // would slow this one down.
    if (!previewOf_.isEmpty() && previewOf_ != Path)
        prefetch_->Drop(previewOf_);
    // Read ahead while the user looked at the one before, when the file is unchanged. Over
    // half read, the rest costs less than a stand-in would.
    std::unique_ptr<TGraphic> picture = prefetch_->Take(Path, !mayPreview || prefetch_->Progress(Path) >= 0.5);
    bool prefetched = picture != nullptr;
    bool preview = false;
    // Else a stand-in made ahead while the key was held, or being made: the quickest.
    if (!prefetched && mayPreview && (picture = prefetch_->Take(Path, true, true)))
        prefetched = preview = true;
    QByteArray data;
    if (!prefetched) {
        // The open error goes back to the caller untouched; the handle is closed at once.
        data = ReadWholeFile(Path);
        if (!kind) {
            // No reader knows the file, so no picture was made: the view, the path and the
            // caption stay as they were.
            ShowLoadFailure(Path);
            return;
        }
        picture = kind->create();
    }
    bool loaded = false;
    try {
        if (!prefetched && mayPreview) {
            std::unique_ptr<TGraphic> quick;
            {
                // The stand-in is what the user waits for: the reading ahead pauses meanwhile.
                TPicturePrefetch::Hold hold(*prefetch_);
                quick = picture->QuickPreview(data, ViewDrawnSize());
            }
            if (quick) {
                picture = std::move(quick);
                preview = true;
            } else if (std::unique_ptr<TGraphic> read = prefetch_->Take(Path)) {
                // No stand-in in this file: the reading in progress is still the quickest.
                picture = std::move(read);
                prefetched = true;
            }
        }
        if (!preview) {
            if (!prefetched)
                picture->LoadFromBytes(data, Path);
            // Kinds that decode lazily (JPEG) decode now what the first paint needs, so a
            // file cut short fails here instead of showing as nothing.
            picture->PrepareDraw(ViewDrawnSize()(picture->Width(), picture->Height()));
        }
        View->Picture()->SetGraphic(nullptr);
        View->update();
        // Laid out now, painted only once the new picture is in: the emptied view never
        // reaches the screen between two pictures.
        NudgeWidth(false);
        View->Picture()->SetGraphic(picture.get());
        View->update();
        repaint();
        CurrentFile = Path;
        loaded = true;
    } catch (...) {
        ShowLoadFailure(Path);
    }
    previewOf_ = loaded && preview ? Path : QString();
    picture.reset();
    data.clear();
    FormResize();
    // Queued behind the pending paint, so that reading ahead does not delay it.
    if (loaded)
        QTimer::singleShot(0, this, [this] { PrefetchNeighbour(); });
}

void TForm1::FullPictureRead(const QString& Path, bool wait)
{
    if (previewOf_.isEmpty() || Path != previewOf_ || Path != CurrentFile)
        return;
    previewOf_.clear();
    std::unique_ptr<TGraphic> picture = prefetch_->Take(Path, wait);
    if (!picture) {
        // The reading failed or the file changed meanwhile: our own read reports what is
        // wrong, as it would have without the stand-in.
        fullOnly_ = true;
        LoadPicture(ImageAlign1, Path);
        fullOnly_ = false;
        // A stand-in never stays for a picture that does not read.
        const TGraphic* shown = ImageAlign1->Picture()->Graphic();
        if (shown && shown->InheritsFrom(TPreviewGraphic::StaticClass())) {
            ImageAlign1->Picture()->SetGraphic(nullptr);
            ImageAlign1->update();
            FormResize();
        }
        return;
    }
    // The stand-in's size: no layout change, and the view is never empty between the two.
    ImageAlign1->Picture()->SetGraphic(picture.get());
    ImageAlign1->update();
    repaint();
    FormResize();
}

void TForm1::FinishStandIn()
{
    if (previewOf_.isEmpty())
        return;
    if (previewOf_ == CurrentFile) {
        const QString path = previewOf_; // the reading clears previewOf_
        FullPictureRead(path, true);
        return;
    }
    previewOf_.clear();
}

void TForm1::PrefetchNeighbour()
{
    std::vector<TPicturePrefetch::Request> wanted, standIns;
    // The full picture behind a stand-in comes first, unless the key is held: then the
    // stand-ins of the next two, one a core, and the full picture once they are made.
    const bool held = pressingPast_ && !previewOf_.isEmpty();
    // A full reading of it already under way would take a core from the stand-ins: it
    // starts again after them, when it can stop part way (it tells its progress).
    if (held && prefetch_->Progress(previewOf_) > 0)
        prefetch_->Drop(previewOf_);
    if (!previewOf_.isEmpty())
        if (const TGraphicClass kind = PictureKindFor(previewOf_))
            wanted.emplace_back(previewOf_, kind->create());
    const int count = Files->count();
    const int row = Files->currentRow();
    if (count >= 2 && row >= 0 && CurrentFolder + Files->item(row)->text() == CurrentFile) {
        // The next two in the direction of travel, so a held key keeps both cores reading;
        // kinds whose reading is plain work on bytes and images, safe on another thread.
        for (int ahead = 1; ahead <= std::min(2, count - 1); ++ahead) {
            const QString next = CurrentFolder + Files->item(((row + ahead * travel_) % count + count) % count)->text();
            const TGraphicClass kind = PictureKindFor(next);
            // The kind says how far ahead it pays: photos are held compressed, decoded kinds
            // only one ahead, and kinds not safe on another thread not at all.
            std::unique_ptr<TGraphic> picture = kind ? kind->create() : nullptr;
            if (picture && held && picture->OffersQuickPreview())
                standIns.emplace_back(next, std::move(picture));
            else if (picture && picture->ReadAheadDepth() >= ahead)
                wanted.emplace_back(next, std::move(picture));
        }
    } else if (wanted.empty()) {
        return;
    }
    prefetch_->Want(std::move(wanted), ViewDrawnSize(), std::move(standIns));
}

TPicturePrefetch::DrawnSize TForm1::ViewDrawnSize() const
{
    const ZoomAlignInput layout = ImageAlign1->LayoutFor(0, 0);
    const qreal ratio = ImageAlign1->devicePixelRatioF();
    return [layout, ratio](int width, int height) {
        ZoomAlignInput in = layout;
        in.pictureWidth = width;
        in.pictureHeight = height;
        const TRect r = ZoomAlignPictureRect(in);
        return QSize(int(std::ceil(std::abs(r.Width()) * ratio)), int(std::ceil(std::abs(r.Height()) * ratio)));
    };
}

void TForm1::UpdateScrollRanges()
{
    const TTntPicture* picture = ImageAlign1->Picture();
    if (ImageAlign1->Proportional()) {
        vRange_ = 0;
        hRange_ = 0;
    } else {
        vRange_ = picture->Height();
        hRange_ = picture->Width();
    }
    LayoutClient();
}

void TForm1::UpdateCaption(QObject* Sender)
{
    Q_UNUSED(Sender);
    TTntPicture* picture = ImageAlign1->Picture();
    if (!picture->Graphic())
        return;
    const int drawnW = ImageAlign1->DrawnWidth();
    const int drawnH = ImageAlign1->DrawnHeight();
    setWindowTitle(QStringLiteral(" [%1 x %2] [%3 x %4] [%5] %6")
                       .arg(drawnW)
                       .arg(drawnH)
                       .arg(picture->Width())
                       .arg(picture->Height())
                       .arg(ImageAlign1->Zoom())
                       .arg(CurrentFile));
}

void TForm1::FormResize()
{
    const bool shift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    if (!ImageAlign1->Picture()->Graphic() || !TntPanel2->isHidden() || shift)
        setWindowTitle(QStringLiteral("Window size: %1 x %2").arg(ClientWidth() - FilesWidth()).arg(ClientHeight()));
    else
        UpdateCaption(this);
}

void TForm1::ImageAlign1Zooming() { FormResize(); }

void TForm1::NudgeWidth(bool paintNow)
{
    // Out by 10 px and back inside the program only: the client is laid out and told of
    // each size as a real resize would, but the window system sees no configure request,
    // so a window manager neither shows the wider window nor can leave it wider.
    for (int extra : {10, 0}) {
        nudge_ = extra;
        LayoutClient();
        RunGuarded([this] { FormResize(); });
    }
    if (paintNow)
        repaint();
}

} // namespace capture
