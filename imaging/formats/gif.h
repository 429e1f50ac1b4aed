#pragma once
// GIF pictures: every frame of a GIF87a/GIF89a file with its placement, palette,
// transparency, delay and disposal, the loop count, and the animation that plays
// them on the logical screen.
#include "imaging/formats/frameplayer.h"
#include "imaging/graphic.h"

#include <QByteArray>
#include <QImage>
#include <QVector>
#include <memory>

class TBitmap;

enum class TGIFDisposal { dmNone = 0, dmKeep = 1, dmBackground = 2, dmPrevious = 3 };

// How a bitmap of more than 8 bits per pixel becomes a frame.
enum class TGIFColorReduction {
    rmNetscape,        // the fixed 216-colour palette (six levels a channel), nearest colour
    rmQuantizeWindows, // 20 system colours plus 236 octree colours of the picture
};
enum class TGIFDitherMode { dmNearest, dmFloydSteinberg };

struct TGIFFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    // Width x Height palette indices, rows top first (stored de-interlaced).
    QByteArray Pixels;
    // Empty when the frame uses the global palette.
    QVector<QRgb> LocalPalette;
    // The graphic control extension; without one the frame has no delay and no
    // transparency.
    bool HasControl = false;
    int Delay = 0; // hundredths of a second, as in the file
    TGIFDisposal Disposal = TGIFDisposal::dmNone;
    int TransparentIndex = -1;
    bool Interlaced = false; // how the frame is written back
};

class TGIFImage : public TGraphic, public TAnimationControl {
    DECLARE_GRAPHIC_CLASS()
public:
    // More frames than this are refused as hostile.
    static constexpr int kMaxFrames = 5000;

    TGIFImage();
    TGIFImage(const TGIFImage& other);
    TGIFImage& operator=(const TGIFImage& other);
    ~TGIFImage() override;

    bool Empty() const override { return frames_.isEmpty(); }
    // The logical screen.
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    QVector<QRgb> Palette() const override;
    int FrameCount() const override { return int(frames_.size()); }

    const TGIFFrame& Frame(int index) const { return frames_.at(index); }
    const QVector<QRgb>& GlobalPalette() const { return globalPalette_; }
    int BackgroundIndex() const { return backgroundIndex_; }
    // -1 without a loop extension (one pass), 0 for endless, else the number of passes.
    int LoopCount() const { return loopCount_; }
    void SetLoopCount(int count) { loopCount_ = count; }

    // Builds a picture from parts; the frames' indices must fit their palettes.
    void SetScreen(int width, int height, const QVector<QRgb>& globalPalette, int backgroundIndex = 0);
    void AddFrame(const TGIFFrame& frame);
    void Clear();

    // Frame index composed onto the logical screen (ARGB32, transparent where no frame
    // has drawn). Composition runs forward from the nearest state held.
    QImage ComposedFrame(int index) const;

    // How AssignFrom reduces a bitmap of more than 8 bits per pixel.
    TGIFColorReduction ColorReduction = TGIFColorReduction::rmNetscape;
    TGIFDitherMode DitherMode = TGIFDitherMode::dmNearest;

    // ---- animation ----
    bool Animate() const { return animate_; }
    void SetAnimate(bool on) override;
    int AnimationSpeed() const override { return speed_; }
    // Percent, clamped to 0..1000; 0 holds the current frame. What is left of a running
    // (or held) wait runs at the new speed.
    void SetAnimationSpeed(int percent) override;
    int CurrentFrame() const { return current_; }
    void SetCurrentFrame(int index);
    // The wait after showing frame in milliseconds at the current speed; -1 while the
    // speed holds the frame.
    int FrameDelayMs(int frame) const;
    // Moves to the next frame as the timer would; false when the animation has run
    // all its passes (or has nothing to play) and stays where it is.
    bool AdvanceFrame();
    bool Animating() const;

    void StartAnimation(std::function<void()> frameChanged) override;
    void StopAnimation() override;

    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;
    // One frame of the edited picture, its colours reduced as a bitmap saved as GIF is.
    void TakeBack(const TGraphic& edited) override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;

private:
    void CopyFrom(const TGIFImage& other);
    void AssignBitmap(const TBitmap& bitmap);
    void ResetComposition() const;
    void DrawFrameOnto(QImage& canvas, int index) const;
    int NormalFrameDelayMs(int frame) const;

    int width_ = 0, height_ = 0;
    QVector<QRgb> globalPalette_;
    int backgroundIndex_ = 0;
    int loopCount_ = -1;
    QVector<TGIFFrame> frames_;

    bool animate_ = true;
    int speed_ = 100;
    int current_ = 0;
    int passesDone_ = 0;

    // The composed screen of canvasFrame_ and, for "restore previous", the area
    // under the frame before it was drawn.
    mutable QImage canvas_;
    mutable int canvasFrame_ = -1;
    mutable QImage saved_;

    std::unique_ptr<TFramePlayer> player_;
};
