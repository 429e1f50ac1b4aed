// The cost of embedded colour profiles on JPEG photos: the sRGB conversion of a 24 MP
// Display P3 photo against its decode, and stepping through a folder of profiled 12 MP
// photos (the reduced decode the stepper draws from) against the same folder without
// profiles. Both sides run in the same iteration, one after the other, so a loaded
// machine slows them alike. Counters: ms_* are medians of wall time, cpu_ms_* of the
// processor time of all threads; ratio_* the ratios of wall medians, cpu_ratio_* of
// processor-time medians.
#include "benchsupport.h"

#include "imaging/colourprofile.h"
#include "imaging/formats/jpeg.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

QImage Photo(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_BGR888);
    QRandomGenerator rng{quint32(seed)};
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double shade = 0.5 + 0.5 * std::sin(x * 0.003 + seed) * std::cos(y * 0.004);
            const int texture = int(10 * std::sin(x * 0.3 + y * 0.17)), noise = int(rng.bounded(7)) - 3;
            row[3 * x + 2] = uchar(std::clamp(int(255 * shade) + texture + noise, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(int(190 * (1 - shade)) + noise, 0, 255));
            row[3 * x] = uchar(std::clamp((x * 255 / w + y * 255 / h) / 2 - texture, 0, 255));
        }
    }
    return img;
}

QByteArray Jpeg(const QImage& pixels)
{
    TBitmap b;
    b.SetImage(pixels, TPixelFormat::pf24bit);
    return BitmapToJPEG(&b, 90)->Data();
}

// The same file with a profile in one APP2 marker after the start of image.
QByteArray WithProfile(const QByteArray& jpeg, const QByteArray& icc)
{
    QByteArray marker("\xFF\xE2", 2);
    const int length = 2 + 12 + 2 + int(icc.size());
    marker += char(length >> 8);
    marker += char(length & 0xFF);
    marker += QByteArray("ICC_PROFILE\0", 12);
    marker += char(1);
    marker += char(1);
    marker += icc;
    return jpeg.left(2) + marker + jpeg.mid(2);
}

std::unique_ptr<TJPEGImage> Read(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->LoadFromStream(buffer);
    return jpeg;
}

double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall time; the processor time of all threads is added to cpu, which a loaded machine
// disturbs far less, and the calling thread's alone to own when asked.
template <typename Op>
double Ms(Op op, std::vector<double>& cpu, std::vector<double>* own = nullptr)
{
    const double c = CpuMs(CLOCK_PROCESS_CPUTIME_ID), o = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    auto t = std::chrono::steady_clock::now();
    op();
    cpu.push_back(CpuMs(CLOCK_PROCESS_CPUTIME_ID) - c);
    if (own)
        own->push_back(CpuMs(CLOCK_THREAD_CPUTIME_ID) - o);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const QByteArray& P3()
{
    static const QByteArray icc = colourprofile::ProfileFromCodePoints(12, 13);
    return icc;
}

void BM_P3ConversionAgainstDecode24MP(benchmark::State& state)
{
    static const QByteArray plain = Jpeg(Photo(6000, 4000, 1));
    static const QByteArray profiled = WithProfile(plain, P3());
    std::vector<double> decode, convert, decodeProfiled, decodeCpu, convertCpu, profiledCpu, decodeOwn, profiledOwn;
    for (auto _ : state) {
        QImage pixels;
        decode.push_back(Ms([&] { pixels = Read(plain)->DecodedImage(); }, decodeCpu, &decodeOwn));
        pixels.detach();
        convert.push_back(Ms([&] { colourprofile::ConvertToSrgb(pixels, P3()); }, convertCpu));
        decodeProfiled.push_back(Ms([&] { Read(profiled)->DecodedImage(); }, profiledCpu, &profiledOwn));
        state.SetIterationTime((decode.back() + convert.back() + decodeProfiled.back()) / 1000.0);
    }
    state.counters["ms_decode"] = Median(decode);
    state.counters["ms_convert"] = Median(convert);
    state.counters["ms_decode_profiled"] = Median(decodeProfiled);
    state.counters["cpu_ms_decode"] = Median(decodeCpu);
    state.counters["cpu_ms_convert"] = Median(convertCpu);
    state.counters["cpu_ms_decode_profiled"] = Median(profiledCpu);
    state.counters["ratio_convert_vs_decode"] = Median(convert) / Median(decode);
    state.counters["cpu_ratio_convert_vs_decode"] = Median(convertCpu) / Median(decodeCpu);
    // What a user waits for: the profiled file read against the same without profile.
    state.counters["ratio_profiled_vs_plain"] = Median(decodeProfiled) / Median(decode);
    state.counters["cpu_ratio_profiled_vs_plain"] = Median(profiledCpu) / Median(decodeCpu);
    // The reading thread's own processor time: what the reader waits for when a second
    // core is free for the conversion, which a loaded machine's wall time cannot show.
    state.counters["reader_cpu_ratio_profiled_vs_plain"] = Median(profiledOwn) / Median(decodeOwn);
}
BENCHMARK(BM_P3ConversionAgainstDecode24MP)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A step shows the next photo fitted to the view from the reduced decode.
void Step(const QByteArray& data, QImage& view)
{
    auto jpeg = Read(data);
    const QSize fitted = QSize(jpeg->Width(), jpeg->Height()).scaled(view.size(), Qt::KeepAspectRatio);
    jpeg->PrepareDraw(fitted);
    QPainter p(&view);
    jpeg->Draw(p, QRectF(QPointF(0, 0), QSizeF(fitted)));
}

void BM_SteppingProfiledFolder12MP(benchmark::State& state)
{
    static std::vector<QByteArray> plain, profiled;
    if (plain.empty())
        for (int i = 0; i < 6; ++i) {
            plain.push_back(Jpeg(Photo(4000, 3000, i + 2)));
            profiled.push_back(WithProfile(plain.back(), P3()));
        }
    QImage view(1920, 1200, QImage::Format_RGB32);
    std::vector<double> bare, withProfiles, bareCpu, withProfilesCpu;
    for (auto _ : state) {
        bare.push_back(Ms([&] { for (const QByteArray& f : plain) Step(f, view); }, bareCpu));
        withProfiles.push_back(Ms([&] { for (const QByteArray& f : profiled) Step(f, view); }, withProfilesCpu));
        state.SetIterationTime((bare.back() + withProfiles.back()) / 1000.0);
    }
    state.counters["ms_folder"] = Median(bare);
    state.counters["ms_folder_profiled"] = Median(withProfiles);
    state.counters["ratio_profiled_vs_plain"] = Median(withProfiles) / Median(bare);
    state.counters["cpu_ratio_profiled_vs_plain"] = Median(withProfilesCpu) / Median(bareCpu);
}
BENCHMARK(BM_SteppingProfiledFolder12MP)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
