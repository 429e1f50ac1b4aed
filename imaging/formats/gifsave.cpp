#include "imaging/formats/gifsave.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/giflzw.h"
#include "imaging/graphic.h"

#include <QIODevice>

#include <algorithm>

std::unique_ptr<TGIFImage> BitmapToGIF(const TBitmap* bitmap)
{
    if (!bitmap)
        return nullptr;
    auto gif = std::make_unique<TGIFImage>();
    gif->ColorReduction = TGIFColorReduction::rmQuantizeWindows;
    gif->DitherMode = TGIFDitherMode::dmFloydSteinberg;
    gif->Assign(*bitmap);
    return gif;
}

namespace {

void PutWord(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

} // namespace

QByteArray SingleFrameGif(const TGIFImage& gif)
{
    if (gif.FrameCount() != 1 || gif.GlobalPalette().isEmpty() || gif.LoopCount() >= 0 || gif.BackgroundIndex() != 0)
        return {};
    const TGIFFrame& f = gif.Frame(0);
    if (f.Left != 0 || f.Top != 0 || f.Width != gif.Width() || f.Height != gif.Height() || !f.LocalPalette.isEmpty()
        || f.Interlaced || f.Width > 65535 || f.Height > 65535 || f.Pixels.size() != qsizetype(f.Width) * f.Height)
        return {};
    const QVector<QRgb>& palette = gif.GlobalPalette();
    int tableBits = 1;
    while ((1 << tableBits) < palette.size() && tableBits < 8)
        ++tableBits;
    QByteArray out;
    out.append(f.HasControl ? "GIF89a" : "GIF87a", 6);
    PutWord(out, f.Width);
    PutWord(out, f.Height);
    out.append(char(0x80 | (7 << 4) | (tableBits - 1))); // a global table, 8-bit colour
    out.append('\0');                                     // background: entry 0
    out.append('\0');                                     // no aspect ratio
    for (int i = 0; i < (1 << tableBits); ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    if (f.HasControl) {
        const bool clear = f.TransparentIndex >= 0 && f.TransparentIndex < 256;
        out.append("\x21\xF9\x04", 3);
        out.append(char((int(f.Disposal) & 7) << 2 | (clear ? 1 : 0)));
        PutWord(out, std::clamp(f.Delay, 0, 65535));
        out.append(char(clear ? f.TransparentIndex : 0));
        out.append('\0');
    }
    out.append(char(0x2C));
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, f.Width);
    PutWord(out, f.Height);
    out.append('\0'); // no local table, not interlaced
    AppendGifLzw(out, reinterpret_cast<const uchar*>(f.Pixels.constData()), f.Pixels.size(), std::max(2, tableBits), -1, 1);
    out.append(char(0x3B));
    return out;
}

void SaveAsGIF(const TBitmap* bitmap, const QString& fileName)
{
    std::unique_ptr<TGIFImage> gif = BitmapToGIF(bitmap);
    if (!gif)
        return;
    const QByteArray data = gif->Empty() ? QByteArray() : SingleFrameGif(*gif);
    if (data.isEmpty()) {
        gif->SaveToFile(fileName);
        return;
    }
    WriteFileAtomically(fileName, [&](QIODevice& out) {
        if (out.write(data) != data.size())
            throw EFCreateError(QStringLiteral("Stream write error"));
    });
}
