// One picture reader fed with arbitrary bytes the way the programs take a file: read
// with the kind's own extension, converted to a working bitmap, drawn at a small size.
// Kinds with a quick stand-in also make it from the same bytes and draw it, as the folder
// stepper does with every file before the full read.
// Linked once per reader with reader_name.cpp, compiled with FUZZ_READER naming the kind
// (one of the harnesses the format list names, as tests/fuzz/readers.txt does); the one
// replay executable takes it as --reader=NAME.
// A thrown Exception or std::bad_alloc is a correct refusal; anything else surfaces as a
// crash, a sanitizer report, a hang or runaway memory.
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/formatlist.h"
#include "imaging/pixelbudget.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSize>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The reader exercised: reader_name.cpp (per fuzzer) or replay_main.cpp (its argument).
const char* FuzzReaderName();

namespace {

using Reader = FormatDescriptor::Harness;

const Reader& TheReader()
{
    static const Reader* found = [] {
        const Reader* reader = FindReaderHarness(FuzzReaderName());
        if (!reader) {
            std::fprintf(stderr, "unknown reader %s\n", FuzzReaderName());
            std::abort();
        }
        return reader;
    }();
    return *found;
}

constexpr int64_t kMaxDrawnPixels = int64_t(4) << 20;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Metafiles draw text, and fonts need a GUI application; no display is used.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "reader_fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
    qInstallMessageHandler(Quiet);
    // A small ceiling keeps each run cheap; larger pictures take the same decoding paths.
    int64_t budgetMb = 16;
    if (const char* env = std::getenv("FUZZ_PIXEL_BUDGET_MB"))
        budgetMb = std::max<int64_t>(1, std::atoll(env));
    SetPixelBudgetOverrideForTests(budgetMb << 20);
    TheReader();
}

// A picture of w x h fitted into a small view, as the stepper asks for its stand-in.
QSize SmallViewSize(int w, int h)
{
    constexpr int kView = 64;
    if (w <= 0 || h <= 0)
        return QSize(kView, kView);
    const double scale = std::min(1.0, std::min(double(kView) / w, double(kView) / h));
    return QSize(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
}

void ExerciseStandIn(const QByteArray& bytes)
{
    std::unique_ptr<TGraphic> graphic = TheReader().kind()->create();
    if (!graphic->OffersQuickPreview())
        return;
    std::unique_ptr<TGraphic> standIn = graphic->QuickPreview(bytes, SmallViewSize);
    if (!standIn)
        return;
    (void)standIn->Width();
    (void)standIn->Height();
    TBitmap small;
    small.SetSize(64, 64);
    small.Canvas().StretchDraw(TRect{0, 0, 64, 64}, *standIn);
}

void Exercise(const QByteArray& bytes)
{
    const Reader& reader = TheReader();
    std::unique_ptr<TGraphic> graphic = reader.kind()->create();
    graphic->LoadFromBytes(bytes, QString::fromLatin1(reader.fileName));
    (void)graphic->Width();
    (void)graphic->Height();
    (void)graphic->Palette();
    // A picture really this large decodes legitimately; converting and drawing it only
    // repeats the work of small ones at a cost the fuzzer would report as a hang.
    if (int64_t(graphic->Width()) * graphic->Height() > kMaxDrawnPixels)
        return;

    std::unique_ptr<TBitmap> working = GraphicToBitmap(graphic.get(), true);
    TBitmap small;
    small.SetSize(64, 64);
    small.Canvas().StretchDraw(TRect{0, 0, 64, 64}, *graphic);
    if (working && !working->Empty())
        small.Canvas().StretchDraw(TRect{8, 8, 40, 40}, *working);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    // No copy: libFuzzer's buffer is sized exactly, so a read one byte past the end is
    // caught, where a copy's spare capacity and terminating zero would hide it.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // The stand-in and the full read each refuse on their own: the stepper makes the one
    // whatever becomes of the other.
    for (void (*road)(const QByteArray&) : {ExerciseStandIn, Exercise}) {
        try {
            road(bytes);
        } catch (const Exception& e) {
            // A refusal is the right outcome, but the user must be told why.
            if (e.Message().trimmed().isEmpty()) {
                std::fprintf(stderr, "refused with an empty error message\n");
                std::abort();
            }
        } catch (const std::bad_alloc&) {
        }
    }
    return 0;
}
