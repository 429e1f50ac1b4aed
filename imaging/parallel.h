#pragma once
// Pixel work split over the machine's cores (two at most): the turns and the resampling
// loops share it.
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace parallel {

// Work is split over two threads once a picture is this large; below it a thread costs more
// than it saves.
constexpr int64_t kParallelPixels = 1 << 19;

inline int WorkerCount(int64_t pixels)
{
    if (pixels < kParallelPixels)
        return 1;
    unsigned n = std::thread::hardware_concurrency();
    return n >= 2 ? 2 : 1;
}

// Runs body(part, parts) on each part, the last one on the calling thread.
template <typename Body>
void RunParts(int parts, const Body& body)
{
    if (parts <= 1) {
        body(0, 1);
        return;
    }
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> failures(static_cast<size_t>(parts));
    auto guarded = [&](int p) {
        try {
            body(p, parts);
        } catch (...) {
            failures[size_t(p)] = std::current_exception();
        }
    };
    int started = 0;
    try {
        threads.reserve(size_t(parts - 1));
        for (; started < parts - 1; ++started)
            threads.emplace_back(guarded, started);
    } catch (...) {
        // No thread to spare: the remaining parts run here.
    }
    for (int p = started; p < parts; ++p)
        guarded(p);
    for (auto& t : threads)
        t.join();
    for (auto& f : failures)
        if (f)
            std::rethrow_exception(f);
}

} // namespace parallel
