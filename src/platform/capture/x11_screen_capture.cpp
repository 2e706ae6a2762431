#include "platform/capture/x11_screen_capture.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/capture/capture_pacer.h"
#include "platform/capture/nv12_converter.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/on_queue.h"
#include "platform/system/unique_fd.h"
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

// The running capture. It works when the X server has something to say (drawing, pointer motion, a
// monitor change) rather than on a clock: a watcher thread waits for the connection to become readable and
// hands the reading to the queue, and pictures are paced to at most one per frame interval. Timers remain
// only where no event tells: the pointer's look for warps, and every interval without DAMAGE.
// Thread: everything here is used on the queue only, except `stopped_`, the timers' handles, the delivery
// lock and the watcher's fields (`armed_`, `wake_`, `watcher_`).
class Engine : public std::enable_shared_from_this<Engine> {
  public:
    Engine(std::unique_ptr<XConnection> connection, ScreenCaptureConfiguration configuration,
           std::shared_ptr<Queue> queue, ScreenCapture::SampleHandler onSample,
           ScreenCapture::StopHandler onStop, const Clock& clock)
        : x_(std::move(connection)),
          config_(configuration),
          queue_(std::move(queue)),
          onSample_(std::move(onSample)),
          onStop_(std::move(onStop)),
          clock_(clock),
          interval_(1'000'000'000ull / static_cast<std::uint64_t>(configuration.fps)),
          pacer_(interval_),
          pool_(PixelBufferPool::make(configuration.width, configuration.height,
                                      static_cast<std::size_t>(configuration.queueDepth))),
          slots_(static_cast<std::size_t>(configuration.queueDepth)),
          rect_(configuration.display),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~Engine() {
        stopWatcher();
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
        if (!wake_) {
            Log::video().error("capture: no eventfd for the X watcher ({})", errno);
            return tl::unexpected(ScreenCaptureError::startFailed);
        }
        if (!makeImage()) return tl::unexpected(ScreenCaptureError::startFailed);
        XSync(d, False);
        if (x_->dead()) return tl::unexpected(ScreenCaptureError::connectionLost);
        return {};
    }

    void begin() {
        queue_->async([self = shared_from_this()] { self->tick(self->clock_.nowNanos()); });
        {
            std::lock_guard lock(watcherMutex_);
            watcher_ = std::thread([this] { watch(); });
        }
        startLooking();
    }

    void stop() {
        stopped_.store(true);
        {
            std::lock_guard lock(timerMutex_);
            tickTimer_.cancel();
            lookTimer_.cancel();
        }
        stopWatcher();
        // Wait out a delivery in progress on the queue, so nothing reaches the owner after stop returns.
        if (!queue_->isCurrent()) std::lock_guard wait(deliverMutex_);
    }

  private:
    // --- waiting for the server -----------------------------------------------------------------
    // On the watcher thread: waits until the connection has something to read and hands the reading to the
    // queue, then waits for the queue to have read it all before looking again (only the queue touches
    // Xlib, whose own buffer the watcher cannot see).
    void watch() {
        pthread_setname_np(pthread_self(), "lumi.capwatch");
        const int xfd = ConnectionNumber(x_->get());
        std::weak_ptr<Engine> weak = weak_from_this();
        while (!stopped_.load()) {
            const bool armed = armed_.load();
            pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {xfd, POLLIN, 0}};
            if (::poll(fds, armed ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                Log::video().error("capture: waiting for X events failed ({})", errno);
                queue_->async([weak] {
                    if (auto self = weak.lock()) self->fail(ScreenCaptureError::connectionLost);
                });
                return;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
                continue;
            }
            if (armed && fds[1].revents != 0) {
                armed_.store(false);
                queue_->async([weak] {
                    if (auto self = weak.lock()) self->onEvents();
                });
            }
        }
    }

    void wakeWatcher() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }

    // From any thread but the watcher's.
    void stopWatcher() {
        std::lock_guard lock(watcherMutex_);
        if (!watcher_.joinable()) return;
        stopped_.store(true);
        wakeWatcher();
        watcher_.join();
    }

    // On the queue, after the watcher saw something to read.
    void onEvents() {
        LUMI_ASSERT_ON_QUEUE(queue_.get());
        if (stopped_.load()) return;
        drainEvents();
        if (x_->dead()) {
            fail(ScreenCaptureError::connectionLost);
            return;
        }
        if (wantsLook()) requestTick();
        // Everything Xlib had read is handled: the watcher may wait on the socket again.
        armed_.store(true);
        wakeWatcher();
    }

    // Whether something seen since the last tick may have changed the picture.
    bool wantsLook() const {
        return mustCapture_ || monitorsDirty_ || damaged_ || lookNow_ ||
               (config_.showsCursor && (pointerMoved_ || cursorShapeDirty_));
    }

    // A tick as soon as the pacing allows; one already planned covers it.
    void requestTick() {
        if (tickPlanned_ || stopped_.load()) return;
        const std::uint64_t now = clock_.nowNanos();
        const std::uint64_t due = pacer_.dueAt(now);
        if (due <= now) {
            tick(due);
            return;
        }
        planTick(due, now);
    }

    void planTick(std::uint64_t due, std::uint64_t now) {
        std::weak_ptr<Engine> weak = weak_from_this();
        std::lock_guard lock(timerMutex_);
        if (stopped_.load()) return;
        tickPlanned_ = true;
        tickTimer_ = queue_->asyncAfter(std::chrono::nanoseconds(due - now), [weak, due] {
            if (auto self = weak.lock()) {
                self->tickPlanned_ = false;
                self->tick(due);
            }
        });
    }

    // Nothing tells of a warp (it moves the pointer without motion), nor of drawing without DAMAGE: look
    // now and then, or every interval.
    void startLooking() {
        std::uint64_t period = 0;
        if (damage_ == 0 || (config_.showsCursor && xiOpcode_ < 0))
            period = interval_;
        else if (config_.showsCursor)
            period = interval_ * static_cast<std::uint64_t>(std::max(1, config_.fps / 4));
        if (period != 0) planLook(period);
    }

    void planLook(std::uint64_t period) {
        std::weak_ptr<Engine> weak = weak_from_this();
        std::lock_guard lock(timerMutex_);
        if (stopped_.load()) return;
        lookTimer_ = queue_->asyncAfter(std::chrono::nanoseconds(period), [weak, period] {
            auto self = weak.lock();
            if (!self || self->stopped_.load()) return;
            self->lookNow_ = true;
            self->requestTick();
            self->planLook(period);
        });
    }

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
    bool cursorChanged(bool lookNow) {
        if (!config_.showsCursor) return false;
        const bool look = xiOpcode_ < 0 || pointerMoved_ || !pointerLooked_ || lookNow;
        if (!look) return cursorShapeDirty_;
        pointerMoved_ = false;
        pointerLooked_ = true;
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

    // `due`: the moment the pacing gave this tick.
    void tick(std::uint64_t due) {
        LUMI_ASSERT_ON_QUEUE(queue_.get());
        if (stopped_.load()) return;
        const std::uint64_t began = clock_.nowNanos();
        const bool lookNow = std::exchange(lookNow_, false);
        drainEvents();
        if (x_->dead()) {
            fail(ScreenCaptureError::connectionLost);
            return;
        }
        // Every change of the monitors arrives as an event: a still screen costs no round trip here.
        if (monitorsDirty_ && !refreshMonitor()) return;

        PixelBufferRef buffer = freeBuffer();
        if (!buffer) {
            // Every buffer is still held downstream: drop this picture, keep the damage for an interval on.
            ++dropped_;
            Log::video().debug("capture: no free buffer, picture dropped ({} so far)", dropped_);
            retryLater(began);
            return;
        }
        bool changed = mustCapture_;
        changed = takeDamage() || changed;
        changed = cursorChanged(lookNow) || changed;
        if (x_->dead()) {
            fail(ScreenCaptureError::connectionLost);
            return;
        }
        if (!changed) {
            pacer_.idle(began);
            deliver({CaptureFrameStatus::idle, nullptr, clock_.nowNanos() - began});
            finishTick();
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
            // The monitor moved off the screen between our look and the read: look again an interval on.
            monitorsDirty_ = true;
            retryLater(began);
            return;
        }
        pacer_.taken(due, began);
        mustCapture_ = false;
        drawCursor(*picture);
        converter_.convert(*picture, *buffer);
        deliver({CaptureFrameStatus::complete, std::move(buffer), clock_.nowNanos() - began});
        finishTick();
    }

    // What came in during the tick (Xlib reads events with the replies) gets its own tick, paced.
    void finishTick() {
        drainEvents();
        if (x_->dead()) {
            fail(ScreenCaptureError::connectionLost);
            return;
        }
        if (wantsLook()) requestTick();
    }

    void retryLater(std::uint64_t now) {
        if (!tickPlanned_) planTick(now + interval_, now);
    }

    std::unique_ptr<XConnection> x_;
    const ScreenCaptureConfiguration config_;
    std::shared_ptr<Queue> queue_;
    ScreenCapture::SampleHandler onSample_;
    ScreenCapture::StopHandler onStop_;
    const Clock& clock_;
    const std::uint64_t interval_;
    CapturePacer pacer_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::vector<PixelBufferRef> slots_;
    Nv12Converter converter_;
    CaptureDisplay rect_;  // the monitor as last seen
    std::atomic<bool> stopped_{false};
    std::mutex timerMutex_;
    std::mutex deliverMutex_;  // held while a sample or the stop notice is handed on
    CancelHandle tickTimer_;
    CancelHandle lookTimer_;
    bool tickPlanned_ = false;
    bool lookNow_ = false;
    std::uint64_t dropped_ = 0;
    bool mustCapture_ = true;
    bool monitorsDirty_ = false;

    UniqueFd wake_;                  // wakes the watcher: to look at the socket again, or to end
    std::atomic<bool> armed_{true};  // whether the watcher waits on the socket
    std::mutex watcherMutex_;
    std::thread watcher_;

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

X11ScreenCapture::X11ScreenCapture(std::string displayName, const Clock& clock)
    : displayName_(std::move(displayName)), clock_(clock) {}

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
                                           std::move(onStop), clock_);
    if (auto ready = engine->setUp(); !ready) return tl::unexpected(ready.error());
    engine->begin();
    return std::make_unique<X11CaptureStream>(std::move(engine));
}

}  // namespace lumi::platform
