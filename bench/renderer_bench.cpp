// The receiver's renderer under Xvfb with Mesa's software rasteriser (and on a GPU where one is present):
// upload + draw time of one 1080p NV12 frame, and the latency from a decoded frame's hand-over to the end
// of its drawing when frames arrive at 60 fps. Two paths side by side: OpenGL into an offscreen
// framebuffer (glFinish included), and the CPU path (libyuv BT.709 conversion into a shared-memory X
// image put on a 1080p window, the put waited for). Either may blend a 32x32 cursor sprite over the
// picture; a 1280x720 picture may be scaled up to the 1080p drawable. Counters: draw_p50_ms, draw_p99_ms,
// handover_to_drawn_p50_ms, handover_to_drawn_p99_ms.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/support/x_server.h"
#include "platform/queue/clock.h"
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

// A shown 1920x1080 window with the video window's surface settings.
QWindow& videoWindow() {
    static QWindow* window = [] {
        auto* w = new QWindow;
        w->setSurfaceType(QSurface::OpenGLSurface);
        w->setFormat(lumi::ui::videoSurfaceFormat());
        w->setGeometry(0, 0, 1920, 1080);
        w->show();
        for (int i = 0; i < 200 && !w->isExposed(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return w;
    }();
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

void fill(platform::PixelBuffer& frame, int seed) {
    for (int y = 0; y < frame.height(); ++y) {
        std::memset(frame.planeData(0) + y * frame.planeStride(0), (y + seed) & 0xFF, frame.planeRowBytes(0));
    }
    for (int y = 0; y < frame.planeHeight(1); ++y) {
        std::memset(frame.planeData(1) + y * frame.planeStride(1), 128, frame.planeRowBytes(1));
    }
}

void BM_Render1080p(benchmark::State& state) {
    const bool cpu = state.range(0) != 0;
    const bool paced = state.range(1) != 0;
    const bool withCursor = state.range(2) != 0;
    const bool from720 = state.range(3) != 0;  // a 1280x720 picture scaled up to the 1080p drawable
    auto pool = from720 ? platform::PixelBufferPool::make(1280, 720, 8)
                        : platform::PixelBufferPool::make(1920, 1080, 8);
    std::vector<platform::PixelBufferRef> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(pool->create());
        fill(*frames.back(), i * 40);
    }
    std::unique_ptr<receiver::FrameDrawer> inner;
    if (cpu) {
        inner = std::make_unique<CpuWindowDrawer>(videoWindow().winId());
    } else {
        inner = std::make_unique<lumi::ui::OffscreenFrameDrawer>(false);
    }
    auto timed = std::make_unique<TimedDrawer>(std::move(inner));
    auto* drawer = timed.get();
    auto renderer = receiver::VideoRenderer::make(std::move(timed));
    renderer->resize(1920, 1080, 1);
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
BENCHMARK(BM_Render1080p)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0}})
    ->Args({0, 0, 1, 1})
    ->Args({1, 0, 1, 1})
    ->ArgNames({"cpu", "paced60", "cursor", "from720"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(240)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<lumi::test::XServer> server;
    if (!std::getenv("LUMI_BENCH_USE_DISPLAY")) {
        server = lumi::test::XServer::start();
        if (!server) return 1;
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
