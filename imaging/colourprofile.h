#pragma once
// Embedded colour profiles: decoded pictures converted to sRGB in place, the profiles that
// some formats describe by numbers or chunks instead of ICC bytes built here, and CMYK
// rows converted through their profile.
#include <QByteArray>
#include <QImage>

#include <memory>

namespace colourprofile {

// Profiles larger than this are not read; real ones are a few kilobytes, printer
// profiles a few megabytes.
constexpr int kMaxProfileBytes = 16 << 20;

// Converts the pixels of a BGR888, RGB32, ARGB32 or Indexed8 (its colour table) image from
// the profile's colours to sRGB. Alpha is left as it is. An empty, sRGB-equivalent,
// broken or unfitting profile (CMYK for an RGB picture) leaves the picture untouched.
// Returns whether the pixels changed. Safe from any thread.
bool ConvertToSrgb(QImage& image, const QByteArray& icc);

// The same for rows as a decoder writes them, while they are still in the cache: for one
// picture, made once. Null where ConvertToSrgb would leave the picture untouched.
class SrgbRows {
public:
    static std::shared_ptr<const SrgbRows> For(const QByteArray& icc, QImage::Format format);
    void Convert(unsigned char* firstRow, int width, int rows, qsizetype stride) const;
    struct Transform;
    SrgbRows(std::shared_ptr<Transform> t, int step) : transform_(std::move(t)), step_(step) {}

private:
    std::shared_ptr<Transform> transform_;
    int step_;
};

// PNG's description without a profile: the file gamma (as stored, e.g. 0.45455; 0 for
// none) and its chromaticities (white, red, green, blue as x, y; null for sRGB's).
// Empty where it amounts to sRGB.
QByteArray ProfileFromGammaChroma(double fileGamma, const double* chroma);

// The colour description of video-derived formats (primaries and transfer code points).
// Empty where it amounts to sRGB or cannot be shown without tone mapping.
QByteArray ProfileFromCodePoints(int primaries, int transfer);

// CMYK rows to BGR through a CMYK profile. Inverted rows (Adobe's) store 255 for no ink.
class CmykRows {
public:
    // Null where the profile is broken or not a CMYK one.
    static std::shared_ptr<const CmykRows> For(const QByteArray& icc, bool inverted);
    void Convert(const unsigned char* cmyk, unsigned char* bgr, int width) const;
    using Transform = SrgbRows::Transform;
    explicit CmykRows(std::shared_ptr<Transform> t) : transform_(std::move(t)) {}

private:
    std::shared_ptr<Transform> transform_;
};

} // namespace colourprofile
