#pragma once
// Camera orientation: the EXIF value 1..8 that says how a stored picture turns and mirrors
// to stand upright, read from (and written into) EXIF data, and applied to decoded pixels.
#include <QImage>
#include <QSize>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// How each pixel of the upright picture is found in the stored one: mirror the upright
// coordinates (flipX, flipY), then swap x and y when transposed.
struct OrientationMap {
    bool transpose = false, flipX = false, flipY = false;
};

// Values outside 1..8 stand for 1: a picture with a damaged tag is shown as stored.
OrientationMap MapOfOrientation(int orientation);
// The orientation that shows the stored picture as `first` shows it, then changed by
// `then` (a quarter turn clockwise is 6, anticlockwise 8).
int ComposeOrientations(int first, int then);
inline bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }
QSize OrientedSize(QSize stored, int orientation);

// The orientation tag of TIFF-structured data (a TIFF file's start, or EXIF without its
// "Exif\0\0" prefix), or 1 when the data hold none or are damaged. Only the first
// directory is looked at: no offsets are followed beyond it, so no loop can form.
int TiffStructureOrientation(const uchar* data, size_t size);
// The same for an EXIF block as JPEG, PNG and WebP carry it, with or without the prefix.
int ExifOrientation(const uchar* data, size_t size);
// Rewrites the orientation tag of an EXIF block in place; false when it has none.
bool SetExifOrientation(uchar* data, size_t size, int orientation);
// The EXIF chunk of a RIFF WebP file's bytes; null (size 0) without one.
const uchar* WebPExifChunk(const uchar* data, size_t size, size_t& chunkSize);

// The upright copy of a stored picture (the same image for orientation 1), in its own
// format with its colour table. Throws EOutOfResources when the copy cannot be made.
QImage OrientedImage(const QImage& stored, int orientation);

// Writes rows of a stored picture, as a decoder hands them over, straight into their
// upright places, so no stored copy is ever whole in memory.
class OrientedRowWriter {
public:
    // upright is allocated by the caller at OrientedSize of the stored size, in a format
    // of whole bytes per pixel.
    OrientedRowWriter(QImage& upright, QSize stored, int orientation);
    // Stored rows y .. y + count - 1, each width * bytes-per-pixel bytes.
    void Put(int y, const uchar* const* rows, int count);

private:
    QImage& upright_;
    QSize stored_;
    OrientationMap map_;
    int bytesPerPixel_;
};

// Bands of stored rows put in their upright places on a thread of their own while the
// decoder fills the next band; without a second core, or a thread, in the caller's.
class OrientedBandPipe {
public:
    // Each band's rows (first row, count) go through prepare, when given, on the thread
    // that puts them, just before.
    using Prepare = std::function<void(uchar* rows, int count)>;
    OrientedBandPipe(QImage& upright, QSize stored, int orientation, int bandRows, size_t rowBytes,
                     Prepare prepare = {});
    ~OrientedBandPipe();
    OrientedBandPipe(const OrientedBandPipe&) = delete;
    OrientedBandPipe& operator=(const OrientedBandPipe&) = delete;

    int BandRows() const { return bandRows_; }
    // Row i of the band being filled.
    uchar* Row(int i) { return buffers_[filling_].data() + size_t(i) * rowBytes_; }
    // The band being filled holds stored rows y .. y + count - 1: put them, and fill the
    // other buffer next once it is free.
    void Hand(int y, int count);
    // Returns once every band handed over is in place.
    void Finish();

private:
    void Work();
    void Put(int buffer, int y, int count);

    OrientedRowWriter writer_;
    Prepare prepare_;
    int bandRows_;
    size_t rowBytes_;
    std::vector<uchar> buffers_[2];
    int filling_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The band waiting for the thread (buffer, first row, rows), -1 when none.
    int waiting_ = -1, waitingY_ = 0, waitingCount_ = 0;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};
