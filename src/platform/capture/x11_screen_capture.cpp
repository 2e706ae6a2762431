#include "platform/capture/x11_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/capture/nv12_converter.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/x11/x_connection.h"

// Xlib last: its macros break C++ headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace lumi::platform {

namespace {

bool hasRandr15(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event, &error)) return false;
    if (!XRRQueryVersion(d, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

std::optional<std::vector<CaptureDisplay>> readMonitors(Display* d) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    if (monitors == nullptr) return std::nullopt;
    std::vector<CaptureDisplay> displays;
    for (int i = 0; i < count; ++i) {
        const auto& m = monitors[i];
        displays.push_back({static_cast<std::uint32_t>(m.name), m.x, m.y, m.width, m.height, m.primary != 0});
    }
    XRRFreeMonitors(monitors);
    return displays;
}

bool validConfiguration(const ScreenCaptureConfiguration& c) {
    auto side = [](int v) { return v > 0 && v % 2 == 0 && v <= X11ScreenCapture::kMaxSide; };
    return side(c.width) && side(c.height) && c.fps > 0 && c.fps <= X11ScreenCapture::kMaxFps &&
           c.queueDepth > 0 && c.queueDepth <= X11ScreenCapture::kMaxQueueDepth && c.display.width > 0 &&
           c.display.height > 0;
}

// The running capture: everything here is used on the queue only, except `stopped_`, the timer handle and
// the delivery lock.
class Engine : public std::enable_shared_from_this<Engine> {
  public:
    Engine(std::unique_ptr<XConnection> connection, ScreenCaptureConfiguration configuration,
           std::shared_ptr<Queue> queue, ScreenCapture::SampleHandler onSample,
           ScreenCapture::StopHandler onStop)
        : x_(std::move(connection)),
          config_(configuration),
          queue_(std::move(queue)),
          onSample_(std::move(onSample)),
          onStop_(std::move(onStop)),
          interval_(1'000'000'000ull / static_cast<std::uint64_t>(configuration.fps)),
          pool_(PixelBufferPool::make(configuration.width, configuration.height,
                                      static_cast<std::size_t>(configuration.queueDepth))),
          slots_(static_cast<std::size_t>(configuration.queueDepth)),
          rect_(configuration.display) {}

    ~Engine() {
        releaseImage();
        if (fallback_ != nullptr) XDestroyImage(fallback_);
    }

    // On the starting thread, before the first tick.
    tl::expected<void, ScreenCaptureError> setUp() {
        Display* d = x_->get();
        int major = 0, minor = 0;
        if (!XDamageQueryExtension(d, &damageEvent_, &damageError_) ||
            !XDamageQueryVersion(d, &major, &minor)) {
            Log::video().warn("X server has no DAMAGE: every tick captures a full picture");
            damageEvent_ = -1;
        }
        major = 5, minor = 0;
        if (XFixesQueryExtension(d, &fixesEvent_, &fixesError_) && XFixesQueryVersion(d, &major, &minor)) {
            hasFixes_ = true;
            region_ = XFixesCreateRegion(d, nullptr, 0);
            if (config_.showsCursor)
                XFixesSelectCursorInput(d, DefaultRootWindow(d), XFixesDisplayCursorNotifyMask);
        } else {
            damageEvent_ = -1;  // damage regions are read through XFixes
        }
        if (damageEvent_ >= 0) damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
        int rrError = 0;
        if (XRRQueryExtension(d, &randrEvent_, &rrError))
            XRRSelectInput(d, DefaultRootWindow(d),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        // Monitors set or deleted by a client come as a ConfigureNotify of the root window, not as RandR
        // events.
        XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
        if (config_.showsCursor) {
            // Raw motion says when the pointer moved, so that a still pointer costs no query.
            int event = 0, error = 0, major = 2, minor = 0;
            if (XQueryExtension(d, "XInputExtension", &xiOpcode_, &event, &error) &&
                XIQueryVersion(d, &major, &minor) == Success) {
                unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
                XISetMask(bits, XI_RawMotion);
                XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
                XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
            } else {
                xiOpcode_ = -1;
            }
        }
        useShm_ = XShmQueryExtension(d);
        if (!makeImage()) return tl::unexpected(ScreenCaptureError::startFailed);
        XSync(d, False);
        if (x_->dead()) return tl::unexpected(ScreenCaptureError::connectionLost);
        return {};
    }

    void begin() {
        startNanos_ = monotonicNanos();
        queue_->async([self = shared_from_this()] { self->tick(); });
    }

    void stop() {
        stopped_.store(true);
        {
            std::lock_guard lock(timerMutex_);
            timer_.cancel();
        }
        // Wait out a delivery in progress on the queue, so nothing reaches the owner after stop returns.
        if (!queue_->isCurrent()) std::lock_guard wait(deliverMutex_);
    }

  private:
    // --- the picture in X's memory -------------------------------------------------------------
    bool makeImage() {
        releaseImage();
        Display* d = x_->get();
        const int w = rect_.width, h = rect_.height;
        if (useShm_) {
            image_ = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)),
                                     ZPixmap, nullptr, &shm_, w, h);
            if (image_ != nullptr && image_->bits_per_pixel == 32) {
                shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * h,
                                    IPC_CREAT | 0600);
                if (shm_.shmid >= 0) {
                    void* address = shmat(shm_.shmid, nullptr, 0);
                    // Marked for removal at once: the kernel frees it when both sides detach, crash or not.
                    shmctl(shm_.shmid, IPC_RMID, nullptr);
                    if (address != reinterpret_cast<void*>(-1)) {
                        shm_.shmaddr = image_->data = static_cast<char*>(address);
                        shm_.readOnly = False;
                        if (x_->trap([&] { XShmAttach(d, &shm_); }) == 0) {
                            attached_ = true;
                            return true;
                        }
                    }
                }
            }
            Log::video().warn("MIT-SHM unusable on this X server; capturing with GetImage");
            releaseImage();
            useShm_ = false;
        }
        return DefaultDepth(d, DefaultScreen(d)) >= 24;
    }

    void releaseImage() {
        if (image_ == nullptr) return;
        if (attached_ && !x_->dead()) XShmDetach(x_->get(), &shm_);
        attached_ = false;
        if (shm_.shmaddr != nullptr) {
            image_->data = nullptr;
            shmdt(shm_.shmaddr);
            shm_.shmaddr = nullptr;
        }
        XDestroyImage(image_);
        image_ = nullptr;
    }

    // Reads the monitor's rectangle into `image_` (or into `fallback_`); its pixels.
    std::optional<BgraImage> grab() {
        Display* d = x_->get();
        if (useShm_) {
            if (!XShmGetImage(d, DefaultRootWindow(d), image_, rect_.x, rect_.y, AllPlanes))
                return std::nullopt;
            return BgraImage{reinterpret_cast<const std::uint8_t*>(image_->data), image_->bytes_per_line,
                             rect_.width, rect_.height};
        }
        if (fallback_ != nullptr) XDestroyImage(fallback_);
        fallback_ = XGetImage(d, DefaultRootWindow(d), rect_.x, rect_.y, static_cast<unsigned>(rect_.width),
                              static_cast<unsigned>(rect_.height), AllPlanes, ZPixmap);
        if (fallback_ == nullptr || fallback_->bits_per_pixel != 32) return std::nullopt;
        return BgraImage{reinterpret_cast<const std::uint8_t*>(fallback_->data), fallback_->bytes_per_line,
                         rect_.width, rect_.height};
    }

    // --- events --------------------------------------------------------------------------------
    void drainEvents() {
        Display* d = x_->get();
        while (XPending(d) > 0 && !x_->dead()) {
            XEvent event;
            XNextEvent(d, &event);
            if (damageEvent_ >= 0 && event.type == damageEvent_ + XDamageNotify) {
                damaged_ = true;
            } else if (hasFixes_ && event.type == fixesEvent_ + XFixesCursorNotify) {
                cursorShapeDirty_ = true;
            } else if (randrEvent_ >= 0 && (event.type == randrEvent_ + RRScreenChangeNotify ||
                                            event.type == randrEvent_ + RRNotify)) {
                if (event.type == randrEvent_ + RRScreenChangeNotify) XRRUpdateConfiguration(&event);
                monitorsDirty_ = true;
            } else if (event.type == ConfigureNotify) {
                XRRUpdateConfiguration(&event);
                monitorsDirty_ = true;
            } else if (xiOpcode_ >= 0 && event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
                pointerMoved_ = true;
            }
        }
    }

    // Whether anything was drawn inside the monitor since the last look; empties the damage.
    bool takeDamage() {
        if (damage_ == 0) return true;
        if (!damaged_) return false;
        damaged_ = false;
        Display* d = x_->get();
        XDamageSubtract(d, damage_, 0, region_);
        int count = 0;
        XRectangle bounds{};
        XRectangle* rects = XFixesFetchRegionAndBounds(d, region_, &count, &bounds);
        bool inside = false;
        for (int i = 0; i < count && !inside; ++i) {
            const auto& r = rects[i];
            inside = r.x < rect_.x + rect_.width && r.x + r.width > rect_.x && r.y < rect_.y + rect_.height &&
                     r.y + r.height > rect_.y;
        }
        if (rects != nullptr) XFree(rects);
        return inside;
    }

    // --- cursor --------------------------------------------------------------------------------
    // Whether the pointer moved or changed shape since the last picture. The position is asked for only
    // after motion, and now and then for a warp, which moves the pointer without motion.
    bool cursorChanged() {
        if (!config_.showsCursor) return false;
        const int lookEvery = std::max(1, config_.fps / 4);
        const bool look = xiOpcode_ < 0 || pointerMoved_ || !pointerLooked_ || ++ticksSinceLook_ >= lookEvery;
        if (!look) return cursorShapeDirty_;
        pointerMoved_ = false;
        pointerLooked_ = true;
        ticksSinceLook_ = 0;
        Display* d = x_->get();
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        const bool same = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        const std::optional<std::pair<int, int>> now =
            same ? std::optional(std::pair{rx, ry}) : std::optional<std::pair<int, int>>();
        const bool changed = now != pointer_ || cursorShapeDirty_;
        pointer_ = now;
        return changed;
    }

    void loadCursorShape() {
        if (!cursorShapeDirty_ && cursorLoaded_) return;
        cursorShapeDirty_ = false;
        cursorLoaded_ = true;
        cursorPixels_.clear();
        if (!hasFixes_) return;
        XFixesCursorImage* ci = XFixesGetCursorImage(x_->get());
        if (ci == nullptr) return;
        cursorW_ = ci->width;
        cursorH_ = ci->height;
        hotX_ = ci->xhot;
        hotY_ = ci->yhot;
        cursorPixels_.resize(static_cast<std::size_t>(cursorW_) * cursorH_);
        // `pixels` is unsigned long: 8 bytes a pixel on 64-bit, of which the low 32 are the ARGB value.
        for (std::size_t i = 0; i < cursorPixels_.size(); ++i)
            cursorPixels_[i] = static_cast<std::uint32_t>(ci->pixels[i]);
        XFree(ci);
    }

    // Blends the premultiplied cursor image over the picture, clipped to it.
    void drawCursor(BgraImage& picture) {
        if (!config_.showsCursor || !pointer_) return;
        loadCursorShape();
        if (cursorPixels_.empty()) return;
        const int left = pointer_->first - hotX_ - rect_.x, top = pointer_->second - hotY_ - rect_.y;
        auto* base = const_cast<std::uint8_t*>(picture.data);
        for (int cy = std::max(0, -top); cy < cursorH_ && top + cy < picture.height; ++cy) {
            std::uint8_t* row = base + static_cast<std::ptrdiff_t>(top + cy) * picture.stride;
            for (int cx = std::max(0, -left); cx < cursorW_ && left + cx < picture.width; ++cx) {
                const std::uint32_t s = cursorPixels_[static_cast<std::size_t>(cy) * cursorW_ + cx];
                const unsigned a = s >> 24;
                if (a == 0) continue;
                std::uint8_t* p = row + 4 * (left + cx);
                for (int c = 0; c < 3; ++c) {
                    const unsigned src = (s >> (8 * c)) & 0xff;
                    p[c] = static_cast<std::uint8_t>(std::min(255u, src + (p[c] * (255 - a) + 127) / 255));
                }
            }
        }
    }

    // --- the tick ------------------------------------------------------------------------------
    PixelBufferRef freeBuffer() {
        for (auto& slot : slots_) {
            if (!slot) slot = pool_->create();
            // Only we hold it: the encoder and everyone downstream are done with it.
            if (slot && slot.use_count() == 1) return slot;
        }
        return nullptr;
    }

    // Re-reads the monitors; false when ours is gone (a stop was reported).
    bool refreshMonitor() {
        monitorsDirty_ = false;
        auto monitors = readMonitors(x_->get());
        if (x_->dead()) return fail(ScreenCaptureError::connectionLost);
        if (!monitors) return fail(ScreenCaptureError::displayLost);
        auto it = std::find_if(monitors->begin(), monitors->end(),
                               [&](const CaptureDisplay& m) { return m.displayID == rect_.displayID; });
        if (it == monitors->end() || it->width <= 0 || it->height <= 0)
            return fail(ScreenCaptureError::displayLost);
        // Another size would be scaled into the stream's and drawn stretched: the owner restarts at the new
        // size (or puts the mode back) instead.
        if (it->width != rect_.width || it->height != rect_.height)
            return fail(ScreenCaptureError::displayResized);
        if (it->x != rect_.x || it->y != rect_.y) {
            rect_ = *it;
            mustCapture_ = true;
        }
        return true;
    }

    bool fail(ScreenCaptureError error) {
        std::lock_guard lock(deliverMutex_);
        if (stopped_.exchange(true)) return false;
        Log::video().debug("X capture ended: {}", describe(error));
        releaseImage();
        if (onStop_) onStop_(error);
        return false;
    }

    void deliver(CaptureSample sample) {
        std::lock_guard lock(deliverMutex_);
        if (stopped_.load()) return;
        if (onSample_) onSample_(std::move(sample));
    }

    void tick() {
        if (stopped_.load()) return;
        const std::uint64_t began = monotonicNanos();
        ++ticks_;
        drainEvents();
        if (x_->dead()) {
            fail(ScreenCaptureError::connectionLost);
            return;
        }
        // Every change of the monitors arrives as an event: a still screen costs no round trip here.
        if (monitorsDirty_ && !refreshMonitor()) return;

        PixelBufferRef buffer = freeBuffer();
        if (!buffer) {
            // Every buffer is still held downstream: drop this picture, keep the damage for the next tick.
            ++dropped_;
            Log::video().debug("capture: no free buffer, picture dropped ({} so far)", dropped_);
            scheduleNext();
            return;
        }
        bool changed = mustCapture_;
        changed = takeDamage() || changed;
        changed = cursorChanged() || changed;
        if (x_->dead()) {
            fail(ScreenCaptureError::connectionLost);
            return;
        }
        if (!changed) {
            deliver({CaptureFrameStatus::idle, nullptr, monotonicNanos() - began});
            scheduleNext();
            return;
        }
        // No fresh look at the monitors here (a round trip per picture): a read outside the screen fails
        // and makes the next tick look.
        auto picture = grab();
        if (!picture) {
            if (x_->dead()) {
                fail(ScreenCaptureError::connectionLost);
                return;
            }
            // The monitor moved off the screen between our look and the read: look again next tick.
            monitorsDirty_ = true;
            scheduleNext();
            return;
        }
        mustCapture_ = false;
        drawCursor(*picture);
        converter_.convert(*picture, *buffer);
        deliver({CaptureFrameStatus::complete, std::move(buffer), monotonicNanos() - began});
        scheduleNext();
    }

    void scheduleNext() {
        if (stopped_.load()) return;
        // On the frame clock; a late tick skips the slots it missed rather than bursting.
        const std::uint64_t now = monotonicNanos();
        const std::uint64_t elapsed = now - startNanos_;
        const std::uint64_t next = (elapsed / interval_ + 1) * interval_;
        std::weak_ptr<Engine> weak = weak_from_this();
        std::lock_guard lock(timerMutex_);
        if (stopped_.load()) return;
        timer_ = queue_->asyncAfter(std::chrono::nanoseconds(next - elapsed), [weak] {
            if (auto self = weak.lock()) self->tick();
        });
    }

    std::unique_ptr<XConnection> x_;
    const ScreenCaptureConfiguration config_;
    std::shared_ptr<Queue> queue_;
    ScreenCapture::SampleHandler onSample_;
    ScreenCapture::StopHandler onStop_;
    const std::uint64_t interval_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::vector<PixelBufferRef> slots_;
    Nv12Converter converter_;
    CaptureDisplay rect_;  // the monitor as last seen
    std::atomic<bool> stopped_{false};
    std::mutex timerMutex_;
    std::mutex deliverMutex_;  // held while a sample or the stop notice is handed on
    CancelHandle timer_;
    std::uint64_t startNanos_ = 0;
    std::uint64_t ticks_ = 0;
    std::uint64_t dropped_ = 0;
    bool mustCapture_ = true;
    bool monitorsDirty_ = false;

    int damageEvent_ = -1, damageError_ = 0;
    int fixesEvent_ = -1, fixesError_ = 0;
    int randrEvent_ = -1;
    int xiOpcode_ = -1;
    bool hasFixes_ = false;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    bool damaged_ = false;

    bool useShm_ = false;
    bool attached_ = false;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    XImage* fallback_ = nullptr;

    std::optional<std::pair<int, int>> pointer_;
    bool pointerMoved_ = false;
    bool pointerLooked_ = false;
    int ticksSinceLook_ = 0;
    bool cursorShapeDirty_ = true;
    bool cursorLoaded_ = false;
    std::vector<std::uint32_t> cursorPixels_;
    int cursorW_ = 0, cursorH_ = 0, hotX_ = 0, hotY_ = 0;
};

class X11CaptureStream final : public CaptureStream {
  public:
    explicit X11CaptureStream(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    ~X11CaptureStream() override { stop(); }
    void stop() override { engine_->stop(); }

  private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace

X11ScreenCapture::X11ScreenCapture(std::string displayName) : displayName_(std::move(displayName)) {}

tl::expected<std::vector<CaptureDisplay>, ScreenCaptureError> X11ScreenCapture::shareableDisplays() {
    auto x = XConnection::open(displayName_);
    if (!x || !hasRandr15(x->get())) return tl::unexpected(ScreenCaptureError::unreachable);
    auto monitors = readMonitors(x->get());
    if (!monitors || x->dead()) return tl::unexpected(ScreenCaptureError::unreachable);
    return *monitors;
}

bool X11ScreenCapture::accessGranted() {
    // X has no capture permission: any client of the server may read the root window.
    return XConnection::open(displayName_) != nullptr;
}

tl::expected<std::unique_ptr<CaptureStream>, ScreenCaptureError> X11ScreenCapture::startStream(
    const ScreenCaptureConfiguration& configuration, std::shared_ptr<Queue> queue, SampleHandler onSample,
    StopHandler onStop) {
    if (!validConfiguration(configuration) || !queue)
        return tl::unexpected(ScreenCaptureError::invalidConfiguration);
    auto x = XConnection::open(displayName_);
    if (!x) return tl::unexpected(ScreenCaptureError::unreachable);
    auto engine = std::make_shared<Engine>(std::move(x), configuration, std::move(queue), std::move(onSample),
                                           std::move(onStop));
    if (auto ready = engine->setUp(); !ready) return tl::unexpected(ready.error());
    engine->begin();
    return std::make_unique<X11CaptureStream>(std::move(engine));
}

}  // namespace lumi::platform
