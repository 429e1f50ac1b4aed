/*
 * Decodes a JPEG XL file held wholly in memory into a still bitmap or an animation. ReadData
 * checks the signature, sets up the libjxl decoder and then answers its events one by one; what
 * each event learns (size, channel count, profile, frame time) stays in locals that later events
 * use. AskForSrgb runs between the header and the pixels and yields the profile that each finished
 * frame is converted from. Failures leave through Fail as an exception, and a picture is adopted
 * only once the decoder reports success. The tables at the end describe the format to the format
 * list.
 */
#include "imaging/formats/jxl.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/readerkit.h"
#include "imaging/colourprofile.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <cmath>

GRAPHIC_CLASS_IMPL(TJXLGraphic, TAnimatedBitmap::StaticClass())

namespace {

// Being noreturn, it lets the event switch below end a case with Fail and no break.
[[noreturn]] void Fail(const QString& why) { throw EInvalidGraphic(QStringLiteral("JPEG XL: %1").arg(why)); }

// Milliseconds of a frame lasting ticks at numerator / denominator ticks a second.
int DurationMs(uint32_t ticks, uint32_t numerator, uint32_t denominator)
{
    // A zero rate would divide by zero below; such a frame gets no duration.
    if (numerator == 0)
        return 0;
    // Worked in double because the product can exceed 32 bits. One tick at 30000/1001 gives 33.37,
    // and adding 0.5 before the cut rounds it to 33.
    const double ms = double(ticks) * 1000.0 * denominator / numerator;
    // The cap of one hour is applied before the cast, so a huge duration cannot overflow int.
    return int(std::min(ms + 0.5, 3600000.0));
}

// Gamma 1/2.2 with sRGB's primaries is how many writers tag plain sRGB pictures.
bool ActsAsSrgb(const JxlColorEncoding& e)
{
    // The gamma test accepts roughly 0.450 to 0.459, since 1/2.2 is seldom stored exactly.
    // Primaries count only for colour pictures; grey ones have none.
    return e.white_point == JXL_WHITE_POINT_D65 &&
           (e.color_space == JXL_COLOR_SPACE_GRAY || (e.color_space == JXL_COLOR_SPACE_RGB && e.primaries == JXL_PRIMARIES_SRGB)) &&
           (e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB ||
            (e.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA && std::abs(e.gamma * 2.2 - 1) < 0.01));
}

// Lossy pictures are coded in the decoder's own colours and come out in whichever it is
// asked for: sRGB then costs nothing. Others come in their own, returned for conversion.
QByteArray AskForSrgb(JxlDecoder* dec, const JxlBasicInfo& info)
{
    // This call fails when the colours are described only by an ICC profile; the code then goes on
    // to ask for sRGB.
    JxlColorEncoding original{};
    if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) ==
            JXL_DEC_SUCCESS && ActsAsSrgb(original))
        return {};
    JxlColorEncoding srgb{};
    srgb.color_space = info.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    srgb.white_point = JXL_WHITE_POINT_D65;
    srgb.primaries = JXL_PRIMARIES_SRGB;
    srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    // The result is not checked, because the profile read back next is that of the pixels actually
    // delivered, whether or not the wish was granted.
    JxlDecoderSetPreferredColorProfile(dec, &srgb);
    size_t size = 0;
    // The size comes from the file, so it is bounded before anything is allocated. Without a
    // usable profile the picture is still read, just with none to convert from.
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0 || size > size_t(colourprofile::kMaxProfileBytes))
        return {};
    QByteArray icc(qsizetype(size), Qt::Uninitialized);
    if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       reinterpret_cast<uint8_t*>(icc.data()), size) != JXL_DEC_SUCCESS)
        return {};
    return icc;
}

} // namespace

void TJXLGraphic::ReadData(const QByteArray& data, const QString&)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t size = size_t(data.size());
    const JxlSignature signature = JxlSignatureCheck(bytes, size);
    if (signature == JXL_SIG_NOT_ENOUGH_BYTES)
        Fail(size == 0 ? QStringLiteral("empty file") : QStringLiteral("truncated file"));
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        Fail(QStringLiteral("not a JPEG XL picture"));

    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder)
        throw EOutOfResources(QStringLiteral("JPEG XL: out of memory"));
    JxlDecoder* dec = decoder.get();
    // A missing runner is tolerated: the decoder then works on the calling thread.
    JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                                                       JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        (runner && JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(dec, bytes, size) != JXL_DEC_SUCCESS)
        Fail(QStringLiteral("the decoder could not be set up"));
    // The whole file has been handed over, so a request for more input in the loop means that it
    // ends early.
    JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    bool haveInfo = false, alpha = false;
    int64_t width = 0, height = 0;
    // The last 4 aligns rows to four bytes, as QImage does: a row of 5 pixels in 3 channels takes
    // 16 bytes, not 15. The channel count is settled by the header event.
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
    QVector<TAnimationFrame> frames;
    int frameMs = 0;
    QImage current;
    QByteArray icc;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        switch (status) {
        case JXL_DEC_ERROR:
            Fail(QStringLiteral("the picture data are damaged"));
        case JXL_DEC_NEED_MORE_INPUT:
            Fail(QStringLiteral("truncated file"));
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
                Fail(QStringLiteral("the header is damaged"));
            haveInfo = true;
            // The decoder turns the picture upright; a quarter turn swaps the sides.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            // Orientations 5 to 8 transpose: a stored 4000 x 3000 picture with orientation 6 is
            // checked and allocated as 3000 x 4000.
            width = turned ? info.ysize : info.xsize;
            height = turned ? info.xsize : info.ysize;
            CheckPixelBudget(width, height, 32);
            alpha = info.alpha_bits > 0;
            // Animation frames are kept as ARGB; a still without alpha as blue-green-red.
            format.num_channels = alpha || info.have_animation ? 4 : 3;
            break;
        }
        case JXL_DEC_COLOR_ENCODING:
            // The colour wish must be made here, before any pixels are decoded.
            icc = AskForSrgb(dec, info);
            break;
        case JXL_DEC_FRAME: {
            JxlFrameHeader header{};
            if (JxlDecoderGetFrameHeader(dec, &header) != JXL_DEC_SUCCESS)
                Fail(QStringLiteral("a frame header is damaged"));
            if (frames.size() >= kMaxFrames)
                Fail(QStringLiteral("more than %1 frames").arg(kMaxFrames));
            // Decoded frames are all held until the end, so the budget is checked for those kept
            // plus this one, before its memory is taken.
            CheckPixelBudget(width, height, 32, frames.size() + 1);
            frameMs = info.have_animation
                          ? DurationMs(header.duration, info.animation.tps_numerator, info.animation.tps_denominator)
                          : 0;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            if (!haveInfo)
                Fail(QStringLiteral("pixels before the header"));
            // Red-green-blue(-alpha) bytes, turned into the bitmap's order in place after.
            current = readerkit::NewImage("JPEG XL", width, height,
                                          format.num_channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
            size_t needed = 0;
            // A larger need would make the decoder write past the image's end.
            if (JxlDecoderImageOutBufferSize(dec, &format, &needed) != JXL_DEC_SUCCESS ||
                needed > size_t(current.sizeInBytes()))
                Fail(QStringLiteral("the picture's size does not match its header"));
            // The decoder keeps this pointer and fills it until the full image event, so current
            // must not be replaced or resized in between.
            if (JxlDecoderSetImageOutBuffer(dec, &format, current.bits(), size_t(current.sizeInBytes())) !=
                JXL_DEC_SUCCESS)
                Fail(QStringLiteral("the picture's layout is not supported"));
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            if (current.isNull())
                Fail(QStringLiteral("a frame without pixels"));
            current.convertTo(format.num_channels == 4 ? QImage::Format_ARGB32 : QImage::Format_BGR888);
            colourprofile::ConvertToSrgb(current, icc);
            frames.append({current, frameMs});
            // Cleared so that the null check above catches a following frame that never received a
            // buffer.
            current = QImage();
            break;
        case JXL_DEC_SUCCESS:
            if (frames.isEmpty())
                Fail(QStringLiteral("no picture in the file"));
            // An animation of a single frame is adopted as a still, with 32 bits because its
            // format has four channels. Loop counts beyond int's range are clamped; 0, JPEG XL's
            // endless loop, passes unchanged.
            if (info.have_animation && frames.size() > 1) {
                AdoptFrames(std::move(frames), int(std::min<uint32_t>(info.animation.num_loops, INT32_MAX)));
            } else {
                const TAnimationFrame& first = frames.first();
                AdoptStill(readerkit::MakeBitmap(first.Image,
                                                 format.num_channels == 4 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit,
                                                 format.num_channels == 4));
            }
            return;
        default:
            Fail(QStringLiteral("unexpected decoder state %1").arg(int(status)));
        }
    }
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
// Read through the general set, after every older row.
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"jxl", &TJXLGraphic::StaticClass},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/jxl", ".jxl"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"jxl", &TJXLGraphic::StaticClass, "input.jxl"},
};
} // namespace

// A const object at namespace scope is otherwise local to its file; this declaration lets other
// files link to it.
extern const FormatDescriptor kJxlFormat;
// constinit makes the compiler refuse run-time initialisation, so the descriptor is ready before
// any dynamic initialiser runs.
constinit const FormatDescriptor kJxlFormat = {
    .name = "jxl",
    .extension = "jxl",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
