// The receiver's renderer under Xvfb with Mesa's software rasteriser (and on a GPU where one is present):
// upload + draw time of one frame, and the latency from a decoded frame's hand-over to the end of its
// drawing when frames arrive at 60 fps. Pictures are I420 over padded rows, as the software decoders hand
// them over (one NV12 case stays for the hardware decoders' layout), at 1080p, 720p scaled up to 1080p, and
// 2160p drawn at 2160p or scaled down to 1080p. Two paths side by side: OpenGL into an offscreen
// framebuffer (glFinish included), and the CPU path (libyuv BT.709 conversion into a shared-memory X
// image put on a window of the target's size, the put waited for). Either may blend a 32x32 cursor sprite
// over the picture. Counters: draw_p50_ms, draw_p99_ms, handover_to_drawn_p50_ms,
// handover_to_drawn_p99_ms. BM_PaintOnly times the CPU painter alone into memory (no X server involved).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/support/x_server.h"
#include "platform/queue/clock.h"
#include "platform/raster/bgra_painter.h"
#include "receiver/render/video_renderer.h"
#include "ui/video/cpu_frame_painter.h"
#include "ui/video/gl_context.h"
#include "ui/video/offscreen_frame_drawer.h"

namespace {

namespace platform = lumi::platform;
namespace receiver = lumi::receiver;

// Wraps the real drawer and notes when each frame's drawing has finished (glFinish included).
class TimedDrawer final : public receiver::FrameDrawer {
  public:
    explicit TimedDrawer(std::unique_ptr<receiver::FrameDrawer> inner) : inner_(std::move(inner)) {}
    bool ready() override { return inner_->ready(); }
    Outcome draw(const platform::PixelBuffer& frame, int dw, int dh, const std::array<float, 4>& ndc,
                 const receiver::CursorSprite* cursor, std::span<const receiver::CursorSprite> overlays,
                 double& waitMs) override {
        const auto start = platform::SystemClock().nowNanos();
        Outcome outcome = inner_->draw(frame, dw, dh, ndc, cursor, overlays, waitMs);
        const auto end = platform::SystemClock().nowNanos();
        std::lock_guard lock(mutex);
        drawMs.push_back((end - start) / 1e6);
        finished[&frame] = end;
        return outcome;
    }
    std::mutex mutex;
    std::vector<double> drawMs;
    std::map<const platform::PixelBuffer*, std::uint64_t> finished;

  private:
    std::unique_ptr<receiver::FrameDrawer> inner_;
};

// The CPU path on a real window, as the video window takes it on a software renderer.
class CpuWindowDrawer final : public receiver::FrameDrawer {
  public:
    explicit CpuWindowDrawer(std::uint64_t window) : window_(window) {}
    bool ready() override {
        if (!painter_ && !failed_) {
            painter_ = lumi::ui::CpuFramePainter::make(window_);
            failed_ = painter_ == nullptr;
        }
        return painter_ != nullptr;
    }
    Outcome draw(const platform::PixelBuffer& frame, int dw, int dh, const std::array<float, 4>& ndc,
                 const receiver::CursorSprite* cursor, std::span<const receiver::CursorSprite> overlays,
                 double& waitMs) override {
        waitMs = 0;
        return painter_->paint(frame, dw, dh, ndc, cursor, overlays);
    }

  private:
    std::uint64_t window_;
    std::unique_ptr<lumi::ui::CpuFramePainter> painter_;
    bool failed_ = false;
};

// A shown window of the given size with the video window's surface settings, one per size. Only the window
// asked for stays shown: a put on a window that another one covers would copy less.
QWindow& videoWindow(int width, int height) {
    static std::map<std::pair<int, int>, QWindow*> windows;
    for (auto& [size, other] : windows) {
        if (size != std::pair{width, height}) other->hide();
    }
    QWindow*& window = windows[{width, height}];
    if (!window) {
        window = new QWindow;
        window->setSurfaceType(QSurface::OpenGLSurface);
        window->setFormat(lumi::ui::videoSurfaceFormat());
        window->setGeometry(0, 0, width, height);
    }
    window->show();
    for (int i = 0; i < 200 && !window->isExposed(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *window;
}

receiver::CursorSprite cursorSprite() {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // A triangle, half-transparent white (premultiplied) inside, transparent outside.
            const std::uint8_t v = x <= y ? 128 : 0;
            std::memset(pixels->data() + (y * 32 + x) * 4, v, 4);
        }
    }
    return {32, 32, pixels, 900.3, 500.7, 32, 32};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Luma rows of a gradient, chroma varying across the picture (the painter's cost does not depend on the
// values, but a flat plane would hide a conversion that reads the wrong plane).
void fill(platform::PixelBuffer& frame, int seed) {
    for (int y = 0; y < frame.height(); ++y) {
        std::memset(frame.planeData(0) + y * frame.planeStride(0), (y + seed) & 0xFF, frame.planeRowBytes(0));
    }
    for (int plane = 1; plane < frame.planeCount(); ++plane) {
        for (int y = 0; y < frame.planeHeight(plane); ++y) {
            std::uint8_t* row = frame.planeData(plane) + y * frame.planeStride(plane);
            for (int x = 0; x < frame.planeRowBytes(plane); ++x)
                row[x] = static_cast<std::uint8_t>(64 + (x + y + seed) % 128);
        }
    }
}

// What the software decoders hand over: I420 planes over memory of their own, rows padded to 64 bytes.
platform::PixelBufferRef i420Picture(int w, int h) {
    const auto pad = [](int n) { return (n + 63) / 64 * 64; };
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int strides[3] = {pad(w), pad(cw), pad(cw)};
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        static_cast<std::size_t>(strides[0]) * h + static_cast<std::size_t>(strides[1] + strides[2]) * ch);
    std::uint8_t* const planes[3] = {bytes->data(), bytes->data() + strides[0] * h,
                                     bytes->data() + strides[0] * h + strides[1] * ch};
    return platform::PixelBuffer::wrap(platform::PixelLayout::i420, w, h, planes, strides, bytes);
}

struct Case {
    const char* name;
    platform::PixelLayout layout;
    int width, height;              // the pictures handed over
    int targetWidth, targetHeight;  // the drawable (and its window)
};

constexpr Case kCases[] = {
    {"i420_1080p", platform::PixelLayout::i420, 1920, 1080, 1920, 1080},
    {"nv12_1080p", platform::PixelLayout::nv12, 1920, 1080, 1920, 1080},
    {"i420_720p_to_1080p", platform::PixelLayout::i420, 1280, 720, 1920, 1080},
    {"i420_2160p", platform::PixelLayout::i420, 3840, 2160, 3840, 2160},
    {"i420_2160p_to_1080p", platform::PixelLayout::i420, 3840, 2160, 1920, 1080},
};

void BM_Render(benchmark::State& state, Case c, bool cpu, bool paced, bool withCursor) {
    auto pool = platform::PixelBufferPool::make(c.width, c.height, 8);
    std::vector<platform::PixelBufferRef> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(c.layout == platform::PixelLayout::i420 ? i420Picture(c.width, c.height)
                                                                 : pool->create());
        fill(*frames.back(), i * 40);
    }
    std::unique_ptr<receiver::FrameDrawer> inner;
    if (cpu) {
        inner = std::make_unique<CpuWindowDrawer>(videoWindow(c.targetWidth, c.targetHeight).winId());
    } else {
        inner = std::make_unique<lumi::ui::OffscreenFrameDrawer>(false);
    }
    auto timed = std::make_unique<TimedDrawer>(std::move(inner));
    auto* drawer = timed.get();
    auto renderer = receiver::VideoRenderer::make(std::move(timed));
    renderer->resize(c.targetWidth, c.targetHeight, 1);
    if (withCursor) renderer->setCursor(cursorSprite());
    std::vector<double> latency;
    platform::SystemClock clock;
    int i = 0;
    for (auto _ : state) {
        auto& frame = frames[i++ % frames.size()];
        const auto handedOver = clock.nowNanos();
        renderer->enqueue(frame);
        // Wait for this frame's drawing to finish (or for a newer frame to replace it when paced).
        for (;;) {
            {
                std::lock_guard lock(drawer->mutex);
                auto it = drawer->finished.find(frame.get());
                if (it != drawer->finished.end() && it->second >= handedOver) {
                    latency.push_back((it->second - handedOver) / 1e6);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (paced) {
            const auto next = handedOver + 1'000'000'000 / 60;
            while (clock.nowNanos() < next) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::lock_guard lock(drawer->mutex);
    state.counters["draw_p50_ms"] = percentile(drawer->drawMs, 0.5);
    state.counters["draw_p99_ms"] = percentile(drawer->drawMs, 0.99);
    state.counters["handover_to_drawn_p50_ms"] = percentile(latency, 0.5);
    state.counters["handover_to_drawn_p99_ms"] = percentile(latency, 0.99);
}

// The CPU painter alone, into memory (no X server, no put): the conversion and scaling cost by itself.
void BM_PaintOnly(benchmark::State& state, Case c) {
    auto pool = platform::PixelBufferPool::make(c.width, c.height, 8);
    auto frame = c.layout == platform::PixelLayout::i420 ? i420Picture(c.width, c.height) : pool->create();
    fill(*frame, 0);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.targetWidth) * c.targetHeight * 4);
    const platform::BgraImage target{pixels.data(), c.targetWidth, c.targetHeight, c.targetWidth * 4};
    platform::BgraPainter painter;
    std::vector<double> drawMs;
    platform::SystemClock clock;
    for (auto _ : state) {
        const auto start = clock.nowNanos();
        benchmark::DoNotOptimize(painter.drawFrame(target, *frame, {0, 0, c.targetWidth, c.targetHeight}));
        drawMs.push_back((clock.nowNanos() - start) / 1e6);
    }
    state.counters["draw_p50_ms"] = percentile(drawMs, 0.5);
    state.counters["draw_p99_ms"] = percentile(drawMs, 0.99);
}

void registerBenchmarks() {
    for (const Case& c : kCases) {
        const bool main1080 = std::string_view(c.name) == "i420_1080p";
        for (const bool cpu : {false, true}) {
            for (const bool paced : {false, true}) {
                for (const bool cursor : {false, true}) {
                    // Every pacing and cursor mix for the decoder's 1080p pictures; the others back to back,
                    // with the cursor when scaled (as the earlier 720p case had it).
                    const bool scaled = c.width != c.targetWidth;
                    if (!main1080 && (paced || cursor != scaled)) continue;
                    const std::string name = std::string("BM_Render/") + c.name +
                                             "/cpu:" + (cpu ? "1" : "0") + "/paced60:" + (paced ? "1" : "0") +
                                             "/cursor:" + (cursor ? "1" : "0");
                    benchmark::RegisterBenchmark(name.c_str(), BM_Render, c, cpu, paced, cursor)
                        ->Unit(benchmark::kMillisecond)
                        ->Iterations(240)
                        ->UseRealTime();
                }
            }
        }
    }
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_PaintOnly/") + c.name).c_str(), BM_PaintOnly, c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(240)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<lumi::test::XServer> server;
    if (!std::getenv("LUMI_BENCH_USE_DISPLAY")) {
        // Large enough for the 2160p window.
        server = lumi::test::XServer::start({.size = "3840x2160"});
        if (!server) return 1;
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
