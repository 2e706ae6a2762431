/*
 * Answers display queries and changes modes by asking the RandR server anew on each call, and
 * tells observers when the layout changes. A query locks `mutex_`, finds the monitor by id, and
 * where it needs modes follows its first output to the CRTC and the mode. Changes arrive on a
 * second connection, read by a watcher thread that calls the observers itself. The two sides share
 * no connection, so a waiting watcher does not hold up a request.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/display/display_system.h"
#include "platform/display/x_resources.h"
#include "platform/log/log.h"
#include "platform/system/unique_fd.h"
// Xlib last: its macros break other headers.
#include <X11/Xatom.h>
#include "platform/display/randr_support.h"

namespace lumi::platform {

namespace {

// Requests go through one connection under a lock; a watcher thread on a second connection turns RandR
// events into reconfiguration reports.
class X11DisplaySystem final : public DisplaySystem {
  public:
    X11DisplaySystem(std::unique_ptr<XConnection> requests, std::unique_ptr<XConnection> events)
        : connection_(std::move(requests)), events_(std::move(events)) {
        // If the pipe cannot be made, both ends stay empty and the watcher notices `stop_` at its
        // next poll timeout instead.
        int wake[2];
        if (pipe2(wake, O_CLOEXEC) == 0) {
            wakeRead_.reset(wake[0]);
            wakeWrite_.reset(wake[1]);
        }
        Display* d = events_->get();
        int error = 0;
        // The server assigns event numbers at run time, so RandR events are recognised by their
        // offset from this base.
        XRRQueryExtension(d, &eventBase_, &error);
        XRRSelectInput(d, DefaultRootWindow(d),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        XFlush(d);
        // Started last: the watcher reads `eventBase_` and the pipe, and from here on the events
        // connection is its own.
        watcher_ = std::thread([this] { watch(); });
    }

    ~X11DisplaySystem() override {
        // Set before the byte is written, so the woken watcher finds it. The join waits for a
        // running observer to return, so this must not run on the watcher thread, for instance
        // from an observer.
        stop_ = true;
        if (wakeWrite_) {
            const char byte = 1;
            [[maybe_unused]] auto n = write(wakeWrite_.get(), &byte, 1);
        }
        watcher_.join();
    }

    tl::expected<std::vector<DisplayId>, DisplaySystemError> activeDisplays() override { return list(true); }
    tl::expected<std::vector<DisplayId>, DisplaySystemError> onlineDisplays() override { return list(false); }

    DisplayId mainDisplay() override {
        std::lock_guard lock(mutex_);
        if (connection_->dead()) return 0;
        auto all = randr::monitors(connection_->get(), true);
        // `monitors` puts the main display first; 0 when no monitor is active.
        return all.empty() ? 0 : all.front().id;
    }

    DisplayRect bounds(DisplayId display) override {
        std::lock_guard lock(mutex_);
        auto m = monitor(display);
        return m ? m->bounds : DisplayRect{};
    }

    std::vector<DisplayMode> allModes(DisplayId display) override {
        std::lock_guard lock(mutex_);
        std::vector<DisplayMode> result;
        auto m = monitor(display);
        // A monitor may span several outputs; the first one speaks for it here and in the methods
        // below.
        if (!m || m->outputs.empty()) return result;
        Display* d = connection_->get();
        auto res = randr::resources(d);
        if (!res) return result;
        auto out = randr::output(d, res.get(), m->outputs.front());
        if (!out) return result;
        for (int i = 0; i < out->nmode; ++i)
            if (const XRRModeInfo* info = randr::findMode(res.get(), out->modes[i])) {
                result.push_back(randr::toDisplayMode(*info));
                // RandR lists the monitor's preferred modes first.
                result.back().native = i < out->npreferred;
            }
        return result;
    }

    std::optional<DisplayMode> currentMode(DisplayId display) override {
        std::lock_guard lock(mutex_);
        auto m = monitor(display);
        if (!m || m->outputs.empty()) return std::nullopt;
        Display* d = connection_->get();
        auto res = randr::resources(d);
        if (!res) return std::nullopt;
        auto out = randr::output(d, res.get(), m->outputs.front());
        // An output without a CRTC is switched off and has no current mode.
        if (!out || out->crtc == None) return std::nullopt;
        auto crtc = randr::crtc(d, res.get(), out->crtc);
        if (!crtc || crtc->mode == None) return std::nullopt;
        const XRRModeInfo* info = randr::findMode(res.get(), crtc->mode);
        if (!info) return std::nullopt;
        DisplayMode mode = randr::toDisplayMode(*info);
        // A mode missing from the output's list gives the index `nmode`, which is not below
        // `npreferred`, so it is not native.
        const auto index = std::find(out->modes, out->modes + out->nmode, crtc->mode) - out->modes;
        mode.native = index < out->npreferred;
        return mode;
    }

    PhysicalSize physicalSize(DisplayId display) override {
        std::lock_guard lock(mutex_);
        auto m = monitor(display);
        if (!m || m->outputs.empty()) return {};
        Display* d = connection_->get();
        auto res = randr::resources(d);
        if (!res) return {};
        auto out = randr::output(d, res.get(), m->outputs.front());
        if (!out) return {};
        // The output's size is the monitor's own report; the RandR monitor's is made up from the DPI when
        // the monitor says nothing, and would announce a size no one measured.
        return {static_cast<double>(out->mm_width), static_cast<double>(out->mm_height)};
    }

    std::optional<double> desktopDpi() override {
        std::lock_guard lock(mutex_);
        if (connection_->dead()) return std::nullopt;
        Display* d = connection_->get();
        // Read from the server each time: XResourceManagerString keeps the text of when we connected.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Trapped so that an X error becomes a return code. The length counts 32-bit units, so up
        // to 4 MiB of text is read.
        const int code = connection_->trap([&] {
            XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False), 0, 1 << 20,
                               False, XA_STRING, &type, &format, &count, &after, &data);
        });
        // Frees the property on every return below; a null pointer is left alone.
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        // A missing property is no X error: it leaves the data null and the format 0.
        if (code != 0 || !data || format != 8) return std::nullopt;
        return XResources::xftDpi(std::string_view(reinterpret_cast<const char*>(data), count));
    }

    PixelSize pixelSize(DisplayId display) override {
        std::lock_guard lock(mutex_);
        auto m = monitor(display);
        if (!m) return {};
        // The bounds were made from whole pixels, so the casts lose nothing.
        return {static_cast<std::int64_t>(m->bounds.width), static_cast<std::int64_t>(m->bounds.height)};
    }

    // Changes only the mode: the CRTC keeps its position and its outputs, and `setCrtc` fits the
    // screen to the new size. The mode is identified by its handle alone, so it should come from
    // this display's `allModes`.
    tl::expected<void, DisplaySystemError> configureMode(DisplayId display,
                                                         const DisplayMode& mode) override {
        std::lock_guard lock(mutex_);
        if (connection_->dead()) return tl::unexpected(DisplaySystemError::unavailable);
        auto m = monitor(display);
        if (!m || m->outputs.empty()) return tl::unexpected(DisplaySystemError::noSuchDisplay);
        Display* d = connection_->get();
        auto res = randr::resources(d);
        if (!res) return tl::unexpected(DisplaySystemError::unavailable);
        auto out = randr::output(d, res.get(), m->outputs.front());
        if (!out || out->crtc == None) return tl::unexpected(DisplaySystemError::noSuchDisplay);
        // Checked before any change is requested: a mode can exist on the server and still not be
        // offered by this output.
        const bool offered = std::find(out->modes, out->modes + out->nmode,
                                       static_cast<RRMode>(mode.handle)) != out->modes + out->nmode;
        if (!offered) return tl::unexpected(DisplaySystemError::refused);
        auto crtc = randr::crtc(d, res.get(), out->crtc);
        if (!crtc) return tl::unexpected(DisplaySystemError::noSuchDisplay);
        // The request replaces the CRTC's whole output list, so outputs that mirror each other
        // must all be passed back or the others would go dark.
        std::vector<RROutput> outputs(crtc->outputs, crtc->outputs + crtc->noutput);
        const int code = randr::setCrtc(*connection_, res.get(), out->crtc, crtc->x, crtc->y,
                                        static_cast<RRMode>(mode.handle), outputs.data(),
                                        static_cast<int>(outputs.size()));
        // Not only X errors: -1 (configuration refused) and `screenRefused` end here too.
        if (code != 0) {
            Log::display().warn("mode {} refused on display {} (X error {})", mode.name, display, code);
            return tl::unexpected(DisplaySystemError::refused);
        }
        return {};
    }

    // Observers run on the watcher thread and stay registered as long as this object lives.
    void addReconfigurationObserver(ReconfigurationObserver observer) override {
        std::lock_guard lock(observersMutex_);
        observers_.push_back(std::move(observer));
    }

  private:
    tl::expected<std::vector<DisplayId>, DisplaySystemError> list(bool active) {
        std::lock_guard lock(mutex_);
        // A dead connection is an error, while an empty list is a valid answer: no monitors.
        if (connection_->dead()) return tl::unexpected(DisplaySystemError::unavailable);
        std::vector<DisplayId> ids;
        for (const auto& m : randr::monitors(connection_->get(), active)) ids.push_back(m.id);
        return ids;
    }

    // Caller holds mutex_.
    std::optional<randr::Monitor> monitor(DisplayId display) {
        // 0 names no display, so it is not worth a request.
        if (display == 0 || connection_->dead()) return std::nullopt;
        // Searches inactive monitors too, so an id from `onlineDisplays` is found. Returns a copy,
        // independent of the list.
        for (auto& m : randr::monitors(connection_->get(), false))
            if (m.id == display) return m;
        return std::nullopt;
    }

    void watch() {
        Display* d = events_->get();
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        while (!stop_ && !events_->dead()) {
            bool changed = false;
            // Empties Xlib's queue before polling: events already read from the socket would not
            // wake `poll`. A burst of events also ends in a single report.
            while (!events_->dead() && XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == eventBase_ + RRScreenChangeNotify) {
                    // Brings Xlib's cached screen size for this connection up to date.
                    XRRUpdateConfiguration(&event);
                    changed = true;
                } else if (event.type == eventBase_ + RRNotify) {
                    // RRNotify carries the CRTC and output changes selected in the constructor.
                    changed = true;
                }
            }
            if (changed) notify();
            // Observers may have taken a while, so the end conditions are tested again before
            // sleeping.
            if (stop_ || events_->dead()) break;
            fds[0].revents = fds[1].revents = 0;
            // Without a pipe only the connection is polled. The one-second timeout bounds how long
            // a stop can go unseen, and an interrupting signal just starts another round.
            if (poll(fds, wakeRead_ ? 2 : 1, 1000) < 0 && errno != EINTR) break;
        }
    }

    void notify() {
        std::vector<ReconfigurationObserver> copy;
        {
            std::lock_guard lock(observersMutex_);
            // Called from a copy, outside the lock, so an observer may add another without
            // deadlock; the new one hears of the next change.
            copy = observers_;
        }
        // 0 names no display: the report says that something changed, not which monitor.
        for (auto& observer : copy) observer(0, false);
    }

    // Guards `connection_`, and is held through a whole query so its several requests are not
    // mixed with another caller's.
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
    std::unique_ptr<XConnection> events_;
    int eventBase_ = 0;
    UniqueFd wakeRead_;  // wakes the watcher to end
    UniqueFd wakeWrite_;
    // Atomic because the destroying thread writes it while the watcher reads it.
    std::atomic<bool> stop_{false};
    std::mutex observersMutex_;
    std::vector<ReconfigurationObserver> observers_;
    std::thread watcher_;
};

}  // namespace

// Returns nullptr without a server, with RandR older than 1.5, or when the second connection
// fails. The version is checked once, as both connections go to the same server.
std::shared_ptr<DisplaySystem> makeX11DisplaySystem(const std::string& displayName) {
    auto requests = XConnection::open(displayName);
    if (!requests || !randr::hasRandr15(requests->get())) return nullptr;
    auto events = XConnection::open(displayName);
    if (!events) return nullptr;
    return std::make_shared<X11DisplaySystem>(std::move(requests), std::move(events));
}

}  // namespace lumi::platform
