#pragma once
// The common base of every picture kind.
#include <QByteArray>
#include <QRectF>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

class QIODevice;
class QPainter;
class TBitmap;
class TGraphic;

// A picture kind as a value: its name, its base kind and how to make an empty one.
struct TGraphicClassInfo {
    const char* name;
    const TGraphicClassInfo* parent;
    std::unique_ptr<TGraphic> (*create)();

    bool InheritsFrom(const TGraphicClassInfo* other) const
    {
        for (auto* c = this; c; c = c->parent)
            if (c == other)
                return true;
        return false;
    }
    QString ClassName() const { return QString::fromLatin1(name); }
};
using TGraphicClass = const TGraphicClassInfo*;

// Declares the class-info accessor of a kind; define it with GRAPHIC_CLASS_IMPL.
#define DECLARE_GRAPHIC_CLASS()                                       \
public:                                                               \
    static TGraphicClass StaticClass();                               \
    TGraphicClass ClassType() const override { return StaticClass(); } \
    std::unique_ptr<TGraphic> Clone() const override;

#define GRAPHIC_CLASS_IMPL(Kind, Parent)                                              \
    TGraphicClass Kind::StaticClass()                                                 \
    {                                                                                 \
        static const TGraphicClassInfo info{#Kind, Parent,                            \
            []() -> std::unique_ptr<TGraphic> { return std::make_unique<Kind>(); }};  \
        return &info;                                                                 \
    }                                                                                 \
    std::unique_ptr<TGraphic> Kind::Clone() const { return std::make_unique<Kind>(*this); }

class TGraphic {
public:
    TGraphic() = default;
    TGraphic(const TGraphic& other);
    TGraphic& operator=(const TGraphic& other);
    virtual ~TGraphic();

    virtual TGraphicClass ClassType() const = 0;
    QString ClassName() const { return ClassType()->ClassName(); }
    bool InheritsFrom(TGraphicClass c) const { return ClassType()->InheritsFrom(c); }
    // A deep copy of the same kind.
    virtual std::unique_ptr<TGraphic> Clone() const = 0;

    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int w);
    virtual void SetHeight(int h);
    virtual QVector<QRgb> Palette() const { return {}; }
    virtual void SetPalette(const QVector<QRgb>& palette) { Q_UNUSED(palette); }
    bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool on);
    // Pictures held (frames of an animation); 1 for a still picture, 0 when empty.
    virtual int FrameCount() const { return Empty() ? 0 : 1; }

    // Reads the stream from its current position to its end. On failure the error is
    // thrown and this graphic is left as it was.
    void LoadFromStream(QIODevice& stream);
    void LoadFromFile(const QString& fileName);
    void LoadFromBytes(const QByteArray& data, const QString& fileName = QString());
    virtual void SaveToStream(QIODevice& stream) const = 0;
    // Writes a new file beside the target and renames it over the target in one step,
    // so a failed write leaves any old file as it was.
    virtual void SaveToFile(const QString& fileName) const;

    // Draws the picture scaled into target.
    virtual void Draw(QPainter& painter, const QRectF& target) const = 0;
    // Does ahead of time, possibly on another thread, the work a Draw covering this many
    // device pixels would do, so that Draw only copies. The picture must not be used
    // elsewhere meanwhile. Kinds without such work do nothing.
    // A picture whose data turn out not to decode here throws the reader's error.
    virtual void PrepareDraw(QSize devicePixels) const { Q_UNUSED(devicePixels); }
    // Draw for conversions and file output: the picture is decoded first and a failure
    // is thrown, where Draw, running inside paint events, draws nothing instead.
    void DrawChecked(QPainter& painter, const QRectF& target) const;

    // Takes source's content; "Cannot assign a %s to a %s" when the kinds do not convert.
    void Assign(const TGraphic& source);

    // What editing a picture as a bitmap leaves to its kind. A quarter turn in the kind's
    // own way that loses nothing (a JPEG turns its blocks); false, the picture untouched,
    // when the kind has none or this picture cannot take it, and its pixels are turned.
    virtual bool TurnLosslessly(bool clockwise)
    {
        Q_UNUSED(clockwise);
        return false;
    }
    // Makes fresh (a new, empty bitmap) the bitmap a picture of this kind is edited as when
    // that is not simply the picture drawn at its own size (an icon's is 64 x 64); false,
    // fresh untouched, otherwise.
    virtual bool MakeEditingBitmap(TBitmap& fresh) const
    {
        Q_UNUSED(fresh);
        return false;
    }
    // Takes an edited copy of this picture (a bitmap) back in this kind: what Assign makes
    // of it, unless the kind converts it its own way (a GIF, a metafile).
    virtual void TakeBack(const TGraphic& edited) { Assign(edited); }

    // How many pictures ahead a viewer may read in this kind on another thread: kinds whose
    // reading is plain work on bytes and images; more for those held compressed than for
    // those held decoded. 0 for the rest.
    virtual int ReadAheadDepth() const { return 0; }
    // Kinds whose full decode is slow and that can make a quick stand-in for the first paint
    // (a stored thumbnail, a scaled decode): true here, and QuickPreview makes it.
    virtual bool OffersQuickPreview() const { return false; }
    // The stand-in for data drawn on drawnSize(width, height) device pixels: a picture of
    // the full picture's size drawn from far fewer pixels, to be replaced by the full
    // picture once read. nullptr when this file has none; throws when the data are not a
    // picture of this kind.
    virtual std::unique_ptr<TGraphic> QuickPreview(const QByteArray& data,
                                                   const std::function<QSize(int, int)>& drawnSize) const
    {
        Q_UNUSED(data);
        Q_UNUSED(drawnSize);
        return nullptr;
    }

    // Animated kinds play while a picture control shows them: the control passes a
    // callback that schedules its repaint, and stops the animation when it lets go.
    virtual void StartAnimation(std::function<void()> frameChanged) { Q_UNUSED(frameChanged); }
    virtual void StopAnimation() {}

    // Change and progress notifications (the picture container listens).
    std::function<void()> OnChange;
    std::function<void(int percent)> OnProgress;

protected:
    // Decodes a whole file's bytes; fileName is empty when the data came from a stream
    // without one. Must throw without changing this graphic when the data do not decode.
    virtual void ReadData(const QByteArray& data, const QString& fileName) = 0;
    // Copies source into this when this kind knows source's kind.
    virtual bool AssignFrom(const TGraphic& source) = 0;
    // Fills dest from this when this kind knows how; the other half of Assign.
    virtual bool AssignTo(TGraphic& dest) const
    {
        Q_UNUSED(dest);
        return false;
    }
    void Changed();
    void Progress(int percent);
    void SetTransparentFlag(bool on) { transparent_ = on; }


private:
    bool transparent_ = false;
};

// The error text of a refused conversion.
[[noreturn]] void RaiseAssignError(const TGraphic* source, const TGraphic& dest);

// The whole content of a file, with the platform's open error "Cannot open file "%s". %s".
QByteArray ReadWholeFile(const QString& fileName);
// Writes a file atomically (a new file beside it renamed over it);
// "Cannot create file "%s". %s" on failure, leaving the old file.
void WriteFileAtomically(const QString& fileName, const std::function<void(QIODevice&)>& writer);
