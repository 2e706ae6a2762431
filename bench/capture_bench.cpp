// Screen capture and BGRA → NV12 (BT.709 video range) conversion.
//
// Convert/*: our converter (1 and 4 threads) against swscale with BT.709 coefficients (1 and 4 threads),
//   one frame per iteration (wall-clock time: the threads' work is not in the CPU column).
// Capture/*: a real X11 stream on an Xvfb of the benchmark's own. Every tick captures (the pointer moves
//   all the time, and the cursor is drawn), at 60 Hz for 3 s: p50_ms/p99_ms = read + cursor + conversion
//   per picture, fps = complete pictures per second.
// StillScreen/*: nothing changes for 3 s at 60 Hz (idle ticks only): cpu_pct = this process's CPU time
//   as a share of one core.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "../tests/support/x_server.h"
#include "platform/capture/nv12_converter.h"
#include "platform/capture/x11_screen_capture.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"
// Xlib last: its macros break C++ headers.
#include <X11/Xlib.h>

namespace {

namespace platform = lumi::platform;
using namespace std::chrono_literals;

// Two groups of benchmarks that share little. The converter ones feed one fixed synthetic picture
// to a converter built before the timed loop, so setup stays out of the figures. The live ones
// call stream(), which starts an X server, captures from it and returns a Run that Capture and
// StillScreen turn into counters. While a stream runs, its sample callback fills that Run under a
// mutex, and the percentiles are computed only after stream() has returned.
std::vector<std::uint8_t> screenLike(int w, int h) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 3 + y);
            // A checkerboard of 16-pixel squares gives hard edges: (16, 0) sums to 1 and becomes
            // 240, (16, 16) sums to 2 and becomes 20. The other two channels are gradients that
            // wrap at 256.
            p[1] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 ? 240 : 20);
            p[2] = static_cast<std::uint8_t>(y * 2 - x);
            p[3] = 0;
        }
    return pixels;
}

void Convert_Own(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto pixels = screenLike(w, h);
    auto out = platform::PixelBufferPool::make(w, h)->create();
    platform::Nv12Converter converter(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        // The stride is w * 4 because screenLike packs its rows without padding, 5120 bytes at
        // 1280 pixels.
        converter.convert({pixels.data(), w * 4, w, h}, *out);
        benchmark::DoNotOptimize(out->planeData(0)[0]);
    }
}

void Convert_Swscale(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto pixels = screenLike(w, h);
    auto out = platform::PixelBufferPool::make(w, h)->create();
    SwsContext* sws = sws_alloc_context();
    av_opt_set_int(sws, "srcw", w, 0);
    av_opt_set_int(sws, "srch", h, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(sws, "dstw", w, 0);
    av_opt_set_int(sws, "dsth", h, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(sws, "sws_flags", SWS_POINT, 0);
    // The thread count is an option that has to be set before sws_init_context, which is why the
    // context is built option by option.
    av_opt_set_int(sws, "threads", state.range(2), 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        state.SkipWithError("swscale refused the conversion");
        sws_freeContext(sws);
        return;
    }
    // Both tables are BT.709. The 1 marks the RGB source as full range and the first 0 the output
    // as video range; then come brightness 0 and contrast and saturation of 1.0 in 16.16 fixed
    // point.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[1] = {pixels.data()};
    const int srcStride[1] = {w * 4};
    std::uint8_t* dst[2] = {out->planeData(0), out->planeData(1)};
    const int dstStride[2] = {out->planeStride(0), out->planeStride(1)};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(out->planeData(0)[0]);
    }
    sws_freeContext(sws);
}

// RUSAGE_SELF sums user and system time over all threads of this process, so the pointer-moving
// thread counts too, but other processes do not.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Stays at its zero defaults when stream() gives up early. workMs gets one entry per complete
// picture, in order of arrival.
struct Run {
    std::vector<double> workMs;
    int complete = 0;
    int idle = 0;
    double seconds = 0;
    double cpuPct = 0;
};

// Streams the main display of a fresh Xvfb for 3 s; `moving` keeps the pointer moving so every tick
// captures.
Run stream(int w, int h, bool moving) {
    Run run;
    auto server = lumi::test::XServer::start({.size = std::to_string(w) + "x" + std::to_string(h)});
    if (!server) return run;
    platform::X11ScreenCapture capture(server->display());
    auto displays = capture.shareableDisplays();
    if (!displays || displays->empty()) return run;
    auto queue = platform::SerialQueue::make("lumitravex.host.capture");
    std::mutex m;
    // Holds run and m by reference, so it must not be called once stream() has returned.
    auto onSample = [&](platform::CaptureSample s) {
        std::lock_guard lock(m);
        if (s.status == platform::CaptureFrameStatus::complete) {
            ++run.complete;
            run.workMs.push_back(static_cast<double>(s.workNanos) / 1e6);
        } else {
            ++run.idle;
        }
    };
    std::atomic<bool> stop{false};
    std::thread mover;
    if (moving) {
        mover = std::thread([&] {
            Display* d = XOpenDisplay(server->display().c_str());
            for (int i = 0; !stop.load(); ++i) {
                // With no source window the move is unconditional, to a position relative to the
                // root window. x cycles through 100 to 499 and y through 100 to 399, inside both
                // benchmarked sizes; i = 350 gives (450, 150).
                XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 100 + i % 400, 100 + i % 300);
                // Xlib only buffers the request, so without the flush the moves would reach the
                // server late and in bursts.
                XFlush(d);
                // About four moves fall within each 16.7 ms tick.
                std::this_thread::sleep_for(4ms);
            }
            XCloseDisplay(d);
        });
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto s = capture.startStream({displays->front(), w, h, 60, 5, moving}, queue, onSample, nullptr);
    std::this_thread::sleep_for(3s);
    if (s) (*s)->stop();
    // Includes starting and stopping the stream, so it comes out somewhat above 3 and the rates
    // divide by the real span.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // 0.15 s of CPU time over 3 s gives 5; several busy threads can push it past 100.
    run.cpuPct = 100 * (cpuSeconds() - cpu0) / run.seconds;
    // The flag must be set before the join, or the loop never ends. Destroying a thread that is
    // still joinable would terminate the program.
    stop = true;
    if (mover.joinable()) mover.join();
    return run;
}

void Capture(benchmark::State& state) {
    Run run;
    for (auto _ : state)
        run = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
    if (run.workMs.empty()) {
        state.SkipWithError("no picture captured (Xvfb could not start?)");
        return;
    }
    std::sort(run.workMs.begin(), run.workMs.end());
    auto at = [&](double q) {
        // Needs sorted, non-empty data. With 180 samples, 0.5 picks index 90 and 0.99 index 178;
        // the min keeps q = 1 on the last element.
        return run.workMs[std::min(run.workMs.size() - 1, static_cast<std::size_t>(q * run.workMs.size()))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["fps"] = run.complete / run.seconds;
    state.counters["cpu_pct"] = run.cpuPct;
}

void StillScreen(benchmark::State& state) {
    Run run;
    for (auto _ : state)
        run = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    // The floor avoids dividing by zero when stream() returned early with seconds at 0.
    state.counters["idle_per_s"] = run.idle / std::max(run.seconds, 1e-9);
    state.counters["complete"] = run.complete;
    state.counters["cpu_pct"] = run.cpuPct;
}

}  // namespace

// The arguments are width, height and thread count, the same sets as for swscale below, so the
// rows compare pairwise.
BENCHMARK(Convert_Own)
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 1})
    ->Args({1280, 720, 4})
    ->Args({1920, 1080, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Convert_Swscale)
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 1})
    ->Args({1280, 720, 4})
    ->Args({1920, 1080, 4})
    ->Unit(benchmark::kMillisecond);
// One iteration is already a whole stream of about 3 s, and each further one would overwrite the
// Run the counters come from.
BENCHMARK(Capture)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StillScreen)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
