/*
 * Recognises a picture by its leading bytes, lets the matching graphic class decode it, and
 * forwards drawing and animation to that decoder. ReadData picks the class through SniffKind and
 * keeps two things in step: the decoder in delegate_ and the original bytes in data_. Saving
 * writes those bytes back, so nothing is encoded again. Until a read succeeds there is no decoder,
 * and drawing and animation calls do nothing while saving throws.
 */
#include "imaging/formats/olegraphic.h"

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <cstring>

GRAPHIC_CLASS_IMPL(TOleGraphic, nullptr)

namespace {

// Does no bounds check: the caller must know that four bytes exist at the offset.
quint32 Le32(const QByteArray& d, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(d.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The length is passed in because several signatures contain zero bytes, which would end a C
// string early.
bool StartsWith(const QByteArray& d, const char* magic, int n)
{
    return d.size() >= n && std::memcmp(d.constData(), magic, n) == 0;
}

} // namespace

TGraphicClass TOleGraphic::SniffKind(const QByteArray& d)
{
    if (StartsWith(d, "BM", 2))
        return TBitmap::StaticClass();
    if (StartsWith(d, "\xFF\xD8\xFF", 3))
        return TJPEGImage::StaticClass();
    if (StartsWith(d, "GIF87a", 6) || StartsWith(d, "GIF89a", 6))
        return TGIFImage::StaticClass();
    // Icon directory: reserved 0, type 1, at least one image.
    if (StartsWith(d, "\0\0\1\0", 4) && d.size() >= 6 && (uchar(d[4]) | uchar(d[5])) != 0)
        return TIcon::StaticClass();
    // Placeable metafile key, or a plain metafile header (type 1 or 2, header of 9 words).
    if (StartsWith(d, "\xD7\xCD\xC6\x9A", 4) || StartsWith(d, "\1\0\x09\0", 4) || StartsWith(d, "\2\0\x09\0", 4))
        return TMetafile::StaticClass();
    // Enhanced metafile: header record type 1 and the " EMF" signature at offset 40.
    if (d.size() >= 44 && Le32(d, 0) == 1 && std::memcmp(d.constData() + 40, " EMF", 4) == 0)
        return TMetafile::StaticClass();
    // Null tells ReadData to reject the content.
    return nullptr;
}

// The decoder is cloned, so each copy owns its own and can animate or be reloaded independently.
TOleGraphic::TOleGraphic(const TOleGraphic& other)
    : TGraphic(other), delegate_(other.delegate_ ? other.delegate_->Clone() : nullptr), data_(other.data_)
{
}

TOleGraphic& TOleGraphic::operator=(const TOleGraphic& other)
{
    if (this != &other) {
        TGraphic::operator=(other);
        delegate_ = other.delegate_ ? other.delegate_->Clone() : nullptr;
        data_ = other.data_;
    }
    return *this;
}

void TOleGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    TGraphicClass kind = SniffKind(data);
    if (!kind)
        throw EInvalidGraphic(QStringLiteral(
            "The picture's content is not a format the system reader knows (BMP, JPEG, GIF, ICO, WMF or EMF)"));
    // Loading goes into a new object first. If it throws, the current decoder and bytes are
    // untouched and the old picture stays usable.
    std::unique_ptr<TGraphic> fresh = kind->create();
    fresh->LoadFromBytes(data, fileName);
    // The old decoder is stopped just before it is replaced, and only after the new one has
    // loaded.
    if (delegate_)
        delegate_->StopAnimation();
    delegate_ = std::move(fresh);
    data_ = data;
    SetTransparentFlag(delegate_->Transparent());
}

void TOleGraphic::SaveToStream(QIODevice& stream) const
{
    if (!delegate_)
        throw EInvalidGraphic(QStringLiteral("The picture is empty"));
    if (stream.write(data_) != data_.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

void TOleGraphic::Draw(QPainter& painter, const QRectF& target) const
{
    if (delegate_)
        delegate_->Draw(painter, target);
}

void TOleGraphic::StartAnimation(std::function<void()> frameChanged)
{
    if (delegate_)
        delegate_->StartAnimation(std::move(frameChanged));
}

void TOleGraphic::StopAnimation()
{
    if (delegate_)
        delegate_->StopAnimation();
}

// Refuses every source: an assigned graphic would bring no encoded bytes for SaveToStream to
// write.
bool TOleGraphic::AssignFrom(const TGraphic& source)
{
    Q_UNUSED(source);
    return false;
}

bool TOleGraphic::AssignTo(TGraphic& dest) const
{
    if (!delegate_)
        return false;
    // Whatever the decoded kind converts to, this picture converts to.
    try {
        // A failed conversion becomes a false result; other exceptions pass through to the caller.
        dest.Assign(*delegate_);
    } catch (const EConvertError&) {
        return false;
    }
    return true;
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

// The system reader: registered under the empty extension, it goes by content.
namespace {
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"olegraphic", &TOleGraphic::StaticClass, "input"},
};
} // namespace

// A namespace-scope const has internal linkage by default; this declaration makes the descriptor
// visible to other source files.
extern const FormatDescriptor kOleGraphicFormat;
constinit const FormatDescriptor kOleGraphicFormat = {
    .name = "olegraphic",
    .extension = "",
    .component = {"", "", &TOleGraphic::StaticClass},
    .harnesses = kHarnesses,
};
