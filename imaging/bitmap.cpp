/*
 * Holds a raster picture as a QImage whose storage format follows from a pixel format, and lets
 * callers resize, convert, paint and display it. The size is kept beside the image, because a
 * bitmap with one zero side has a size but no pixels. Four and eight bits share one indexed store,
 * so the pixel format field, not the image, tells them apart. Canvas drawing is funnelled through
 * one routine that works on the bitmap's own image and converts palette stores there and back. On
 * output the padding byte and the key colour are settled in a temporary image.
 */
#include "imaging/bitmap.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"

#include <QPainter>

GRAPHIC_CLASS_IMPL(TBitmap, nullptr)

namespace {

QVector<QRgb> Vga16Palette()
{
    static const QVector<QRgb> table = {
        qRgb(0, 0, 0), qRgb(128, 0, 0), qRgb(0, 128, 0), qRgb(128, 128, 0),
        qRgb(0, 0, 128), qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 255, 0),
        qRgb(0, 0, 255), qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return table;
}

// 6 x 6 x 6 colour cube followed by a grey ramp: a neutral 256-entry palette.
QVector<QRgb> Default256Palette()
{
    QVector<QRgb> t;
    t.reserve(256);
    // The index of a cube colour is r * 36 + g * 6 + b, so (1, 2, 3) sits at 51 and reads (51,
    // 102, 153).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                t.append(qRgb(r * 51, g * 51, b * 51));
    // The cube takes 216 entries, which leaves 40 greys, from 8 up to 8 + 39 * 6 = 242.
    for (int i = 0; t.size() < 256; ++i)
        t.append(qRgb(8 + i * 6, 8 + i * 6, 8 + i * 6));
    return t;
}

// Compares squared RGB distances, alpha ignored; of equally near entries the lowest index wins.
// The largest possible sum, 3 * 255 * 255 = 195075, fits an int, and an empty table yields 0.
int NearestIndex(const QVector<QRgb>& table, QRgb c)
{
    int best = 0;
    int bestDist = INT_MAX;
    for (int i = 0; i < table.size(); ++i) {
        int dr = qRed(table[i]) - qRed(c), dg = qGreen(table[i]) - qGreen(c), db = qBlue(table[i]) - qBlue(c);
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return best;
}

bool IsIndexed(QImage::Format f) { return f == QImage::Format_Indexed8 || f == QImage::Format_Mono; }

} // namespace

// The nominal depth, not the storage size: RGB555 gives 15 although Qt keeps it in 16 bits, so
// callers that count memory turn 15 into 16.
int BitsPerPixel(TPixelFormat f)
{
    switch (f) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit: return 15;
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
    }
    return 24;
}

QImage::Format TBitmap::StoreFormat(TPixelFormat f)
{
    switch (f) {
    case TPixelFormat::pf1bit: return QImage::Format_Mono;
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: return QImage::Format_Indexed8;
    case TPixelFormat::pf15bit: return QImage::Format_RGB555;
    case TPixelFormat::pf16bit: return QImage::Format_RGB16;
    case TPixelFormat::pf24bit: return QImage::Format_BGR888;
    case TPixelFormat::pf32bit: return QImage::Format_ARGB32;
    }
    return QImage::Format_BGR888;
}

TPixelFormat TBitmap::FormatOfImage(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return TPixelFormat::pf1bit;
    // A table of 1 to 16 colours counts as 4-bit; an empty table, or one of 17 and more, as 8-bit.
    case QImage::Format_Indexed8: return image.colorCount() <= 16 && image.colorCount() > 0 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
    case QImage::Format_RGB555: return TPixelFormat::pf15bit;
    case QImage::Format_RGB16: return TPixelFormat::pf16bit;
    case QImage::Format_BGR888:
    case QImage::Format_RGB888: return TPixelFormat::pf24bit;
    default: return TPixelFormat::pf32bit;
    }
}

TBitmap::TBitmap() = default;

TBitmap::TBitmap(const TBitmap& other) : TGraphic(other)
{
    CopyBitmap(other);
    if (other.canvas_) {
        // The canvas points back to its owner, so the copy needs one of its own; a shared one
        // would paint on the other bitmap. Brush and pen go along because the brush also decides
        // the fill on growth.
        canvas_ = std::make_unique<TCanvas>(this);
        canvas_->Brush = other.canvas_->Brush;
        canvas_->Pen = other.canvas_->Pen;
    }
}

// The target's own canvas, with its brush and pen, stays as it is, so references obtained from
// Canvas() remain valid.
TBitmap& TBitmap::operator=(const TBitmap& other)
{
    if (this != &other) {
        TGraphic::operator=(other);
        CopyBitmap(other);
    }
    return *this;
}

TBitmap::~TBitmap() = default;

void TBitmap::CopyBitmap(const TBitmap& other)
{
    image_ = other.image_;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    transparentMode_ = other.transparentMode_;
    transparentColor_ = other.transparentColor_;
    alphaDefined_ = other.alphaDefined_;
    SetTransparentFlag(other.Transparent());
}

bool TBitmap::AssignFrom(const TGraphic& source)
{
    if (!source.InheritsFrom(TBitmap::StaticClass()))
        return false;
    CopyBitmap(static_cast<const TBitmap&>(source));
    return true;
}

bool TBitmap::AssignTo(TGraphic& dest) const
{
    Q_UNUSED(dest);
    return false;
}

void TBitmap::SetSize(int w, int h)
{
    w = std::max(0, w);
    h = std::max(0, h);
    if (w == width_ && h == height_)
        return;
    QImage old = image_;
    int oldW = width_, oldH = height_;
    width_ = w;
    height_ = h;
    // The size is recorded even without pixels, so the sides can be set in turn: on an empty
    // bitmap SetWidth(100) gives 100 x 0, and SetHeight(50) then creates the 100 x 50 image.
    if (w == 0 || h == 0) {
        // Keep the format and palette for when the bitmap gets pixels again.
        if (!old.isNull())
            image_ = QImage();
        Changed();
        return;
    }
    CheckPixelBudget(w, h, BitsPerPixel(format_) == 15 ? 16 : BitsPerPixel(format_));
    QImage fresh = NewLargeImage(w, h, StoreFormat(format_));
    if (fresh.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
    // Tests the pointer instead of calling Canvas(), which would create a canvas just by resizing.
    TColor fill = canvas_ ? canvas_->Brush.Color : clWhite;
    QVector<QRgb> table;
    if (IsIndexed(fresh.format())) {
        // The old table is kept because the pixels copied further down are indices into it;
        // another table would recolour the old content.
        table = !old.isNull() ? old.colorTable() : QVector<QRgb>();
        if (table.isEmpty())
            table = format_ == TPixelFormat::pf1bit   ? QVector<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}
                    : format_ == TPixelFormat::pf4bit ? Vga16Palette()
                                                      : Default256Palette();
        fresh.setColorTable(table);
        // Indexed images are filled with an index, not a colour: white with the 16-entry table
        // becomes 15.
        fresh.fill(uint(NearestIndex(table, ColorToRgb(fill))));
    } else if (fresh.format() == QImage::Format_ARGB32) {
        fresh.fill(ColorToRgb(fill));
    } else {
        fresh.fill(ToQColor(fill));
    }
    if (!old.isNull() && oldW > 0 && oldH > 0) {
        int cw = std::min(w, oldW), ch = std::min(h, oldH);
        int bytes = (cw * fresh.depth() + 7) / 8;
        if (fresh.depth() < 8) {
            // Bit-packed rows: copy whole bytes, then the trailing bits one by one.
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    fresh.setPixel(x, y, old.pixelIndex(x, y));
        } else {
            // Old and new image have the same format, so bytes move unconverted. Each row is
            // addressed by itself because the strides may differ: 10 pixels of 24 bits copy 30
            // bytes, without the row padding.
            for (int y = 0; y < ch; ++y)
                memcpy(fresh.scanLine(y), old.constScanLine(y), size_t(bytes));
        }
    }
    image_ = std::move(fresh);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat f)
{
    if (f == format_)
        return;
    TPixelFormat from = format_;
    format_ = f;
    if (image_.isNull()) {
        Changed();
        return;
    }
    QImage::Format target = StoreFormat(f);
    if (f == TPixelFormat::pf1bit) {
        image_ = image_.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::AvoidDither);
    } else if (f == TPixelFormat::pf4bit) {
        // Qt returns an image unchanged when it already has the requested format, so an Indexed8
        // source goes through ARGB32 to be really mapped onto the 16 colours. Direct-colour
        // sources have a colour count of 0 and are converted by the second test.
        if (from == TPixelFormat::pf8bit || from == TPixelFormat::pf1bit || image_.colorCount() > 16) {
            QImage argb = image_.convertToFormat(QImage::Format_ARGB32);
            image_ = argb.convertToFormat(QImage::Format_Indexed8, Vga16Palette(), Qt::ThresholdDither);
        }
        if (image_.format() != QImage::Format_Indexed8)
            image_ = image_.convertToFormat(QImage::Format_Indexed8, Vga16Palette(), Qt::ThresholdDither);
    } else if (f == TPixelFormat::pf8bit) {
        // Coming from 4 bits the store is already Indexed8, so indices and table stay and only the
        // format field changes.
        if (image_.format() != QImage::Format_Indexed8)
            image_ = image_.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    } else {
        CheckPixelBudget(width_, height_, BitsPerPixel(f) == 15 ? 16 : BitsPerPixel(f));
        image_ = image_.convertToFormat(target);
        if (f == TPixelFormat::pf32bit && !alphaDefined_) {
            // A plain 32-bit bitmap: the fourth byte starts as zero padding, as the original's.
        }
    }
    Changed();
}

QVector<QRgb> TBitmap::Palette() const
{
    if (IsIndexed(image_.format()))
        return image_.colorTable();
    return {};
}

void TBitmap::SetPalette(const QVector<QRgb>& palette)
{
    // Colours are exchanged under the existing indices, with no pixel remapped. Direct-colour and
    // null images ignore the call, and surplus entries are cut: 300 become 256, or 2 for a Mono
    // store.
    if (IsIndexed(image_.format()) && !palette.isEmpty()) {
        QVector<QRgb> t = palette;
        int need = image_.format() == QImage::Format_Mono ? 2 : 256;
        t.resize(std::min<int>(t.size(), need));
        image_.setColorTable(t);
        Changed();
    }
}

void TBitmap::SetTransparentMode(TTransparentMode m)
{
    if (m == transparentMode_)
        return;
    if (m == TTransparentMode::tmAuto) {
        transparentMode_ = m;
        transparentColor_ = clNone;
    } else {
        // TransparentColor() runs while the mode is still automatic, so the current bottom-left
        // pixel becomes the fixed colour. On an empty bitmap it gives clNone, which leaves the
        // mode automatic. The return avoids a second Changed().
        SetTransparentColor(TransparentColor());
        return;
    }
    Changed();
}

TColor TBitmap::TransparentColor() const
{
    if (transparentMode_ == TTransparentMode::tmFixed)
        return transparentColor_;
    if (Empty())
        return clNone;
    // Read from the pixels on each call, so in automatic mode painting that corner changes the
    // key; in a 4 x 3 bitmap it is pixel (0, 2).
    return Pixel(0, height_ - 1);
}

void TBitmap::SetTransparentColor(TColor c)
{
    transparentColor_ = c;
    transparentMode_ = c == clNone ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
    Changed();
}

TCanvas& TBitmap::Canvas()
{
    if (!canvas_)
        canvas_ = std::make_unique<TCanvas>(this);
    return *canvas_;
}

uchar* TBitmap::ScanLine(int y)
{
    if (y < 0 || y >= image_.height())
        throw Exception(QStringLiteral("Scan line index out of range"));
    // scanLine() detaches shared pixel data first, so writes do not reach copies of this bitmap.
    // Fetch the pointer again after the bitmap has been copied, resized or converted: an old one
    // may point to shared or freed memory.
    return image_.scanLine(y);
}

const uchar* TBitmap::ScanLine(int y) const
{
    if (y < 0 || y >= image_.height())
        throw Exception(QStringLiteral("Scan line index out of range"));
    return image_.constScanLine(y);
}

TColor TBitmap::Pixel(int x, int y) const
{
    if (image_.isNull() || x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
        return clNone;
    return RgbToColor(image_.pixel(x, y));
}

// Points outside are ignored. A palette store takes the nearest entry and its table does not grow;
// in a 32-bit store 0x80FF0000 set to green becomes 0x8000FF00. Changed() is not called here.
void TBitmap::SetPixel(int x, int y, TColor c)
{
    if (image_.isNull() || x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
        return;
    if (IsIndexed(image_.format()))
        image_.setPixel(x, y, uint(NearestIndex(image_.colorTable(), ColorToRgb(c))));
    else if (image_.format() == QImage::Format_ARGB32) {
        // Keep the fourth byte as it was.
        QRgb* p = reinterpret_cast<QRgb*>(image_.scanLine(y)) + x;
        *p = (*p & 0xFF000000u) | (ColorToRgb(c) & 0x00FFFFFFu);
    } else
        image_.setPixelColor(x, y, ToQColor(c));
}

void TBitmap::SetImage(const QImage& image, TPixelFormat format)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        image_ = QImage();
        width_ = height_ = 0;
        format_ = format;
        Changed();
        return;
    }
    int bpp = BitsPerPixel(format);
    CheckPixelBudget(image.width(), image.height(), bpp == 15 ? 16 : bpp);
    QImage::Format store = StoreFormat(format);
    if (image.format() == store) {
        image_ = image;
    } else if (format == TPixelFormat::pf1bit) {
        image_ = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::AvoidDither);
    } else if (store == QImage::Format_Indexed8) {
        image_ = image.format() == QImage::Format_Indexed8 ? image
                 : format == TPixelFormat::pf4bit         ? image.convertToFormat(QImage::Format_Indexed8, Vga16Palette(), Qt::ThresholdDither)
                                                          : image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    } else {
        image_ = image.convertToFormat(store);
    }
    if (image_.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(image.width()).arg(image.height()));
    width_ = image_.width();
    height_ = image_.height();
    format_ = format;
    Changed();
}

void TBitmap::SetImage(const QImage& image) { SetImage(image, FormatOfImage(image)); }

namespace {

// Pixels of the key colour become fully transparent; the image is 32-bit ARGB.
void ClearKeyColour(QImage& image, QRgb key)
{
    // The key must come with its top byte clear, since pixel alpha is masked off before comparing:
    // with key 0x0000FF00 both 0xFF00FF00 and 0x8000FF00 match.
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            if ((row[x] & 0x00FFFFFFu) == key)
                row[x] = 0;
    }
}

} // namespace

QImage TBitmap::ToDisplayImage() const
{
    if (Empty())
        return QImage();
    QImage out;
    // Conversion to RGB32 sets the top byte to 0xFF, so padding is not shown as alpha.
    if (image_.format() == QImage::Format_ARGB32 && !alphaDefined_)
        out = image_.convertToFormat(QImage::Format_RGB32);
    else
        out = image_.convertToFormat(alphaDefined_ ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (Transparent()) {
        TColor key = TransparentColor();
        if (key != clNone) {
            // RGB32 ignores alpha, so the image must change to a format that carries it before
            // keyed pixels are cleared.
            out = out.convertToFormat(QImage::Format_ARGB32);
            ClearKeyColour(out, ColorToRgb(key) & 0x00FFFFFFu);
        }
    }
    return out;
}

void TBitmap::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty())
        return;
    // A 32-bit store without an alpha channel goes through ToDisplayImage: Qt would take
    // the fourth byte for alpha, even of an image labelled as RGB32.
    const bool padded = image_.format() == QImage::Format_ARGB32 && !alphaDefined_;
    if (!Transparent() && !IsIndexed(image_.format()) && !padded) {
        painter.drawImage(target, image_, QRectF(image_.rect()));
        return;
    }
    QImage img = ToDisplayImage();
    painter.drawImage(target, img, QRectF(img.rect()));
}

// ---- canvas ----

TRect TCanvas::ClipRect() const { return Rect(0, 0, owner_->Width(), owner_->Height()); }

void TCanvas::Paint(const std::function<void(QPainter&)>& draw)
{
    QImage& img = owner_->image_;
    if (img.isNull())
        return;
    // QPainter cannot paint on Indexed8, so palette stores are drawn in an ARGB32 copy and mapped
    // back onto the table saved beforehand. The palette does not grow: a colour it lacks ends up
    // as one of its existing entries.
    if (IsIndexed(img.format())) {
        QVector<QRgb> table = img.colorTable();
        QImage::Format f = img.format();
        QImage work = img.convertToFormat(QImage::Format_ARGB32);
        {
            QPainter p(&work);
            draw(p);
        }
        img = work.convertToFormat(f, table, Qt::ThresholdDither);
    } else {
        QPainter p(&img);
        draw(p);
    }
    owner_->Changed();
}

void TCanvas::FillRect(const TRect& r)
{
    QColor c = ToQColor(Brush.Color);
    Paint([&](QPainter& p) {
        // Source mode overwrites the pixels, alpha included, instead of blending a translucent
        // colour.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), c);
    });
}

void TCanvas::Rectangle(const TRect& r)
{
    TBrush brush = Brush;
    TPen pen = Pen;
    Paint([&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        QRect rect(r.Left, r.Top, r.Width(), r.Height());
        p.fillRect(rect, ToQColor(brush.Color));
        // A width of 0 or less still gives a one-pixel outline; whoever wants none sets the pen to
        // the brush colour, as NewFramedBitmap does.
        int w = std::max(1, pen.Width);
        QColor pc = ToQColor(pen.Color);
        // The outline lies inside the rectangle, as GDI's inside-frame pen.
        p.fillRect(QRect(rect.left(), rect.top(), rect.width(), std::min(w, rect.height())), pc);
        // QRect::bottom() is the last row inside: with top 0, height 10 and pen 2 it is 9, so the
        // strip starts at 8 and covers rows 8 and 9.
        p.fillRect(QRect(rect.left(), rect.bottom() - w + 1, rect.width(), std::min(w, rect.height())), pc);
        p.fillRect(QRect(rect.left(), rect.top(), std::min(w, rect.width()), rect.height()), pc);
        p.fillRect(QRect(rect.right() - w + 1, rect.top(), std::min(w, rect.width()), rect.height()), pc);
    });
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic)
{
    // The target takes the graphic's own size, so nothing is scaled.
    Paint([&](QPainter& p) { graphic.DrawChecked(p, QRectF(x, y, graphic.Width(), graphic.Height())); });
}

void TCanvas::StretchDraw(const TRect& r, const TGraphic& graphic)
{
    Paint([&](QPainter& p) { graphic.DrawChecked(p, QRectF(r.Left, r.Top, r.Width(), r.Height())); });
}
