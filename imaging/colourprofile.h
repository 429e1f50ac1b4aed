#pragma once
// Embedded colour profiles: decoded pictures converted to sRGB in place, the profiles that
// some formats describe by numbers or chunks instead of ICC bytes built here, and CMYK
// rows converted through their profile.
#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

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

// A large picture's rows converted on a thread of their own while the decoder writes the
// next ones, so that the conversion costs the reader next to nothing on a second core;
// without one, or without a thread, as the rows come, while they are in the cache.
class SrgbRowPipe {
public:
    // The picture's rows first, first + stride, ... stay alive until Finish or destruction.
    SrgbRowPipe(std::shared_ptr<const SrgbRows> rows, unsigned char* first, int width, qsizetype stride,
                int64_t pixels);
    SrgbRowPipe(const SrgbRowPipe&) = delete;
    SrgbRowPipe& operator=(const SrgbRowPipe&) = delete;
    // Rows 0 .. count - 1 are written and are not written again.
    void Written(int count);
    // Returns once every written row is converted. Destroyed without it, as after a failed
    // decode, the pipe stops at the latest once the rows written so far are converted.
    void Finish();

private:
    void Work(std::stop_token stop);
    void Convert(int from, int to) const;

    std::shared_ptr<const SrgbRows> rows_;
    unsigned char* first_;
    int width_;
    qsizetype stride_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int written_ = 0, converted_ = 0;
    std::jthread thread_; // last: stopped and joined before the rest goes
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
