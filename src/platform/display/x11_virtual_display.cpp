/*
 * Turns unused RandR outputs into virtual monitors by giving a disconnected output a free CRTC and
 * modes that this process creates. The system object finds and reserves such an output and hands
 * it to a display object, which makes the modes, switches the CRTC on, and undoes both in its
 * destructor. They share one state object with the X connection and a mutex, which the helper
 * functions expect to be held already. After a display comes on or goes away, this process's
 * displays are packed to the right of all others. Mode names carry an owner tag, by which leftover
 * cleanup spares the modes of a host that may still run.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>

#include "platform/display/display_owner.h"
#include "platform/display/virtual_display.h"
#include "platform/log/log.h"
// Xlib last: its macros break other headers.
#include "platform/display/randr_support.h"

namespace lumi::platform {

namespace {

// What the displays of one system share: the connection, its lock, and the outputs and modes in use by
// this process (so a second display never takes the same output, and leftover cleanup spares them).
struct X11State {
    std::mutex mutex;
    // May be null when the connection could not be opened; the system then keeps randr15_ false,
    // and its methods return before they use this pointer.
    std::unique_ptr<XConnection> connection;
    // Entered by create, erased by the display's destructor.
    std::set<RROutput> reservedOutputs;
    std::set<std::string> liveModeNames;
    // Outputs that someone else switched off while we showed a display on them (the desktop's display
    // settings may keep doing so): a new display goes elsewhere when another spare output exists.
    std::set<RROutput> switchedOffByOthers;
};

// The pair as found at one moment. The output may have another CRTC by the time settings are
// applied, so applySettings asks the server again.
struct Spare {
    RROutput output = None;
    RRCrtc crtc = None;
    std::string name;
};

// A disconnected output without a CRTC that can take a CRTC nobody uses. Caller holds the lock.
std::optional<Spare> findSpare(X11State& state) {
    Display* d = state.connection->get();
    auto res = randr::resources(d);
    if (!res) return std::nullopt;
    std::set<RRCrtc> usedCrtcs;
    for (int i = 0; i < res->ncrtc; ++i) {
        auto info = randr::crtc(d, res.get(), res->crtcs[i]);
        // Either sign is enough to count a CRTC as used: an output attached to it or a mode set on
        // it.
        if (info && (info->noutput > 0 || info->mode != None)) usedCrtcs.insert(res->crtcs[i]);
    }
    std::optional<Spare> fallback;
    for (int i = 0; i < res->noutput; ++i) {
        // A reserved output still looks disconnected and without a CRTC until its display gets its
        // first mode, so the server's answer alone would offer it twice.
        if (state.reservedOutputs.count(res->outputs[i])) continue;
        auto out = randr::output(d, res.get(), res->outputs[i]);
        if (!out || out->connection != RR_Disconnected || out->crtc != None) continue;
        for (int c = 0; c < out->ncrtc; ++c) {
            if (usedCrtcs.count(out->crtcs[c])) continue;
            bool reservedCrtc = false;
            // Asks from the output's side as well: a CRTC whose own info could not be read above
            // is missing from usedCrtcs, yet may be driving one of our displays.
            for (RROutput reserved : state.reservedOutputs) {
                auto other = randr::output(d, res.get(), reserved);
                if (other && other->crtc == out->crtcs[c]) reservedCrtc = true;
            }
            if (reservedCrtc) continue;
            Spare spare{res->outputs[i], out->crtcs[c], std::string(out->name, out->nameLen)};
            if (!state.switchedOffByOthers.count(res->outputs[i])) return spare;
            // An output that others switched off is kept only in case nothing better follows. With
            // A switched off earlier and B untouched, B is returned even if A comes first; with A
            // alone, A is. One usable CRTC is enough, so the search goes on with the next output.
            if (!fallback) fallback = std::move(spare);
            break;
        }
    }
    return fallback;
    return std::nullopt;
}

// Removes a mode from every output that lists it (switching off a CRTC that shows it) and destroys it.
// Caller holds the lock. False when the server refused.
bool removeMode(X11State& state, RRMode mode) {
    XConnection& c = *state.connection;
    Display* d = c.get();
    auto res = randr::resources(d);
    if (!res) return false;
    for (int i = 0; i < res->noutput; ++i) {
        auto out = randr::output(d, res.get(), res->outputs[i]);
        if (!out) continue;
        if (std::find(out->modes, out->modes + out->nmode, mode) == out->modes + out->nmode) continue;
        if (out->crtc != None) {
            auto crtc = randr::crtc(d, res.get(), out->crtc);
            // The order matters: the server refuses to take a mode from an output that is showing
            // it, and refuses to destroy a mode that an output still lists.
            if (crtc && crtc->mode == mode) randr::setCrtc(c, res.get(), out->crtc, 0, 0, None, nullptr, 0);
        }
        (void)c.trap([&] { XRRDeleteOutputMode(d, res->outputs[i], mode); });
    }
    // Failures on single outputs were ignored above because this request decides: if the mode is
    // still in use somewhere, destroying it fails and the caller gets false.
    return c.trap([&] { XRRDestroyMode(d, mode); }) == 0;
}

// Puts this process's displays side by side right of every other display, in their current order,
// top-aligned. A display removed, or switched off by another client, would otherwise leave a gap that
// the pointer cannot cross, and its replacement would land beyond the others. Caller holds the lock.
void layOut(X11State& state) {
    XConnection& c = *state.connection;
    if (c.dead()) return;
    Display* d = c.get();
    auto res = randr::resources(d);
    if (!res) return;
    struct Shown {
        RRCrtc crtc;
        RROutput output;
        int x, y, width;
        RRMode mode;
    };
    std::vector<Shown> ours;
    std::set<RRCrtc> ourCrtcs;
    // Reserved displays that show nothing, either before their first settings or after another
    // client switched them off, take no place in the row.
    for (RROutput output : state.reservedOutputs) {
        auto out = randr::output(d, res.get(), output);
        if (!out || out->crtc == None) continue;
        auto crtc = randr::crtc(d, res.get(), out->crtc);
        if (!crtc || crtc->mode == None) continue;
        ours.push_back({out->crtc, output, crtc->x, crtc->y, static_cast<int>(crtc->width), crtc->mode});
        ourCrtcs.insert(out->crtc);
    }
    int right = 0;
    bool any = false;
    for (int i = 0; i < res->ncrtc; ++i) {
        if (ourCrtcs.count(res->crtcs[i])) continue;
        auto info = randr::crtc(d, res.get(), res->crtcs[i]);
        if (!info || info->mode == None || info->noutput == 0) continue;
        const int edge = info->x + static_cast<int>(info->width);
        // The first edge replaces the initial 0 and later ones can only raise it. Monitors at 0
        // (1920 wide) and at 1920 (2560 wide) give 4480; with no other monitor our row starts at
        // 0.
        right = any ? std::max(right, edge) : edge;
        any = true;
    }
    // The set above is ordered by output id, which says nothing about position, so the order on
    // screen has to be restored from x.
    std::sort(ours.begin(), ours.end(), [](const Shown& a, const Shown& b) { return a.x < b.x; });
    for (auto& shown : ours) {
        // Displays already in place are not touched. If the others end at 1920 and our 1280-wide
        // display there goes away, the next one moves from 3200 to 1920.
        if (shown.x != right || shown.y != 0) {
            const int code = randr::setCrtc(c, res.get(), shown.crtc, right, 0, shown.mode, &shown.output, 1);
            if (code != 0)
                Log::display().warn("virtual display could not move to +{}+0 (X error {})", right, code);
            else
                Log::display().info("virtual display moved from +{}+{} to +{}+0", shown.x, shown.y, right);
        }
        right += shown.width;
    }
}

// One display on one reserved output. It shows nothing until applySettings succeeds, which may be
// called again to change the modes. It shares ownership of the state, so the connection and mutex
// outlive the system object if need be.
class X11VirtualDisplay final : public VirtualDisplay {
  public:
    // Called from create while that holds the state's mutex, so locking it here would deadlock.
    // The output must already be reserved.
    X11VirtualDisplay(std::shared_ptr<X11State> state, Spare spare,
                      const VirtualDisplayDescriptor& descriptor, DisplayId id)
        : state_(std::move(state)),
          spare_(std::move(spare)),
          id_(id),
          serial_(descriptor.serialNumber),
          maxWidth_(descriptor.maxPixelsWide),
          maxHeight_(descriptor.maxPixelsHigh) {}

    ~X11VirtualDisplay() override {
        std::lock_guard lock(state_->mutex);
        // The CRTC has to be off before layOut reads the server's state, or the layout would still
        // count this display. The reservation is released even when the connection is dead and
        // remove does nothing.
        remove();
        state_->reservedOutputs.erase(spare_.output);
        // The displays right of this one close the gap it leaves.
        layOut(*state_);
    }

    DisplayId displayID() const override { return id_; }

    tl::expected<void, VirtualDisplayRefusal> applySettings(const std::vector<VirtualDisplayMode>& modes,
                                                            bool hiDPI) override {
        // The value returned for failures other than size. Sizes beyond the limits, or a screen
        // that cannot grow, give tooLarge instead, so callers can tell the two apart.
        const auto refused = tl::unexpected(VirtualDisplayRefusal::refused);
        std::lock_guard lock(state_->mutex);
        XConnection& c = *state_->connection;
        if (c.dead()) return refused;
        Display* d = c.get();

        // The name holds the size as requested plus a suffix for 2x, while width and height are
        // the real pixels after scaling.
        struct Wanted {
            std::string name;
            int width, height;  // pixels
            double rate;
            bool doubled;
        };
        std::vector<Wanted> wanted;
        bool beyondLimits = false;
        auto add = [&](std::uint32_t w, std::uint32_t h, int scale, double rate) {
            // Multiplied in 64 bits, because doubling can wrap in 32: 2147483649 x 2 would come
            // out as 2 and pass the limit check.
            const std::uint64_t pw = std::uint64_t(w) * scale, ph = std::uint64_t(h) * scale;
            // Empty sizes are dropped without setting beyondLimits, so a list of nothing else ends
            // as refused, not as tooLarge.
            if (w == 0 || h == 0) return;
            // An oversized mode is skipped without failing the call. With limits of 3840x2160 and
            // hiDPI on, 2560x1440 keeps its 1x mode, while its 2x mode of 5120x2880 is left out.
            if (pw > maxWidth_ || ph > maxHeight_ || pw > randr::maxSize || ph > randr::maxSize) {
                beyondLimits = true;
                return;
            }
            // The owner's tag first: a later host removes the modes of a host that is gone, never of one
            // that runs.
            std::string name =
                fmt::format("{}{}-{:08X}-{}x{}{}", randr::namePrefix, DisplayOwner::self().tag(), serial_, w,
                            h, scale == 2 ? randr::doubleSuffix : "");
            // The refresh rate is not part of the name, so the first entry for a size wins:
            // 1920x1080 at 60 followed by 1920x1080 at 30 yields only the 60 Hz mode.
            for (const auto& x : wanted)
                if (x.name == name) return;
            wanted.push_back({std::move(name), int(pw), int(ph), rate, scale == 2});
        };
        for (const auto& m : modes) {
            // NaN, infinite, zero and negative rates all become 60, so the timing calculation gets
            // a finite positive number.
            const double rate = std::isfinite(m.refreshRate) && m.refreshRate > 0 ? m.refreshRate : 60.0;
            add(m.width, m.height, 1, rate);
            if (hiDPI) add(m.width, m.height, 2, rate);
        }
        if (wanted.empty())
            return tl::unexpected(beyondLimits ? VirtualDisplayRefusal::tooLarge
                                               : VirtualDisplayRefusal::refused);

        // Make (or reuse) each mode and offer it on our output.
        std::vector<RRMode> made;
        // New modes are made before any old one is dropped. An unchanged mode comes back with its
        // old id, which lets the steps below leave the picture alone.
        for (const auto& w : wanted) {
            RRMode id = ensureMode(w.name, w.width, w.height, w.rate, w.doubled);
            if (id == None) {
                Log::display().warn("virtual display {}: mode {} refused", id_, w.name);
                return refused;
            }
            made.push_back(id);
        }

        // Read only now, so that the list includes the modes just made; findMode further down
        // looks in it.
        auto res = randr::resources(d);
        if (!res) return refused;
        auto out = randr::output(d, res.get(), spare_.output);
        if (!out) return refused;
        // The CRTC the output has now wins over the one picked in create, since another client may
        // have rearranged them.
        RRCrtc crtcId = out->crtc != None ? out->crtc : spare_.crtc;
        RRMode current = None;
        int x = 0, y = 0;
        if (out->crtc != None) {
            auto crtc = randr::crtc(d, res.get(), out->crtc);
            // A display that is already on keeps its position through a mode change.
            if (crtc) current = crtc->mode, x = crtc->x, y = crtc->y;
        }
        if (current == None) {
            // Right of the rightmost monitor, top-aligned.
            randr::Box all = randr::crtcUnion(d, res.get(), crtcId);
            // With a single 1920-wide monitor at 0, the new display starts at x = 1920; with
            // nothing else on, it starts at 0.
            x = all.width > 0 ? all.x + all.width : 0;
            y = 0;
        }
        // If the mode on show is still among the offered ones it stays, even when it is not the
        // first. A choice made in the desktop's display settings thus survives a repeated call.
        if (current == None || std::find(made.begin(), made.end(), current) == made.end()) {
            RROutput output = spare_.output;
            const int code = randr::setCrtc(c, res.get(), crtcId, x, y, made.front(), &output, 1);
            if (code != 0) {
                // Only modes that are new in this call are dropped. Those also in modes_ belong to
                // the earlier settings, which stay in force.
                for (RRMode m : made)
                    if (std::find(modes_.begin(), modes_.end(), m) == modes_.end()) dropMode(m);
                if (code == randr::screenRefused) {
                    const XRRModeInfo* info = randr::findMode(res.get(), made.front());
                    Log::display().warn("virtual display {}: the screen cannot grow to show {}x{} at +{}+{}",
                                        id_, info ? int(info->width) : 0, info ? int(info->height) : 0, x, y);
                    return tl::unexpected(VirtualDisplayRefusal::tooLarge);
                }
                Log::display().warn("virtual display {}: could not show it on {} (X error {})", id_,
                                    spare_.name, code);
                return refused;
            }
        }
        // Comes after the switch above, because a mode still on show cannot be removed. With old
        // modes B and C and new ones A and B, only C goes.
        for (RRMode old : modes_)
            if (std::find(made.begin(), made.end(), old) == made.end()) dropMode(old);
        modes_ = made;
        // Only a display that has just come on was given a new place. Packing the row also closes
        // gaps left by displays that others switched off.
        if (current == None) layOut(*state_);
        return {};
    }

  private:
    // Caller holds the lock.
    RRMode ensureMode(const std::string& name, int width, int height, double rate, bool doubled) {
        // Returns the mode's id, or None on failure. On success the mode is on our output's list
        // and its name counts as live.
        XConnection& c = *state_->connection;
        Display* d = c.get();
        XRRModeInfo info = randr::cvtMode(width, height, rate);
        // The server takes a switch between modes of equal timings for no change at all: a 2x mode must
        // differ from the 1x mode of the same pixel size, here by its horizontal sync polarity.
        if (doubled) info.modeFlags = RR_HSyncPositive | RR_VSyncPositive;
        auto res = randr::resources(d);
        if (!res) return None;
        RRMode id = None;
        if (const XRRModeInfo* existing = randr::findMode(res.get(), name)) {
            // The same name can come with other timings, because the rate is not in it: a size
            // asked for at 60 and later at 30 differs in pixel clock. Mode names must be unique on
            // the server, so the old mode has to go before the new one is made.
            const bool same = existing->width == info.width && existing->height == info.height &&
                              existing->dotClock == info.dotClock && existing->hTotal == info.hTotal &&
                              existing->vTotal == info.vTotal && existing->modeFlags == info.modeFlags;
            if (same) {
                id = existing->id;
            } else if (!removeMode(*state_, existing->id)) {
                return None;
            }
        }
        if (id == None) {
            // XRRModeInfo wants a writable char pointer, so it gets a copy that lives until the
            // create request is done.
            std::string storage = name;
            info.name = storage.data();
            info.nameLength = static_cast<unsigned int>(storage.size());
            const int code = c.trap([&] { id = XRRCreateMode(d, DefaultRootWindow(d), &info); });
            if (code != 0) return None;
        }
        auto out = randr::output(d, res.get(), spare_.output);
        // A reused mode may already be on the output, and the server rejects adding it a second
        // time.
        const bool listed =
            out && std::find(out->modes, out->modes + out->nmode, id) != out->modes + out->nmode;
        if (!listed && c.trap([&] { XRRAddOutputMode(d, spare_.output, id); }) != 0) return None;
        state_->liveModeNames.insert(name);
        return id;
    }

    // Caller holds the lock.
    void dropMode(RRMode mode) {
        // The mode must not be on show any more. Its name is looked up first, since the id no
        // longer leads to one once the mode is destroyed, and it leaves the output's list before
        // that.
        Display* d = state_->connection->get();
        auto res = randr::resources(d);
        if (res)
            if (const XRRModeInfo* info = randr::findMode(res.get(), mode))
                state_->liveModeNames.erase(randr::modeName(*info));
        (void)state_->connection->trap([&] { XRRDeleteOutputMode(d, spare_.output, mode); });
        (void)state_->connection->trap([&] { XRRDestroyMode(d, mode); });
    }

    // Caller holds the lock.
    void remove() {
        // Switches the output off first, then drops the modes, since the server keeps a mode that
        // is still on show. A second call finds modes_ empty and has no modes left to drop.
        XConnection& c = *state_->connection;
        if (c.dead()) return;
        Display* d = c.get();
        if (auto res = randr::resources(d)) {
            auto out = randr::output(d, res.get(), spare_.output);
            if (out && out->crtc != None) {
                const int code = randr::setCrtc(c, res.get(), out->crtc, 0, 0, None, nullptr, 0);
                if (code != 0)
                    Log::display().warn("virtual display {}: switching off failed (X error {})", id_, code);
            } else if (out && !modes_.empty()) {
                // modes_ is filled only after the output was on, so an output without a CRTC here
                // was switched off by someone else. findSpare will now use it only as a last
                // choice.
                state_->switchedOffByOthers.insert(spare_.output);
                Log::display().info("virtual display {}: {} was switched off by another client", id_,
                                    spare_.name);
            }
        }
        for (RRMode m : modes_) dropMode(m);
        modes_.clear();
        // Sends what Xlib may still hold in its buffer, as no further request need follow soon.
        XFlush(d);
    }

    std::shared_ptr<X11State> state_;
    Spare spare_;
    DisplayId id_;
    std::uint32_t serial_;
    // Both limits are in pixels and apply after doubling, so a 2x mode may be at most half as wide
    // and high in its requested size.
    std::uint32_t maxWidth_;
    std::uint32_t maxHeight_;
    // The modes of the last successful applySettings, the preferred one first; empty before that
    // and after remove.
    std::vector<RRMode> modes_;
};

// Whether the host that named this object of ours may still run (then it is never removed). A name from
// before owners were tagged has no owner and counts as a leftover.
bool ownerRuns(const std::string& name) {
    // The name must begin with the prefix, as both callers check: substr throws when the name is
    // shorter than the offset.
    auto owner =
        DisplayOwner::parse(std::string_view(name).substr(std::string_view(randr::namePrefix).size()));
    if (owner && owner->mayBeRunning()) {
        Log::display().info("kept {}: its host (process {}) still runs", name, owner->pid);
        return true;
    }
    return false;
}

// Finds outputs, reserves them and hands out displays. randr15_ is set once in the constructor and
// never changes, so methods read it before taking the lock.
class X11VirtualDisplaySystem final : public VirtualDisplaySystem {
  public:
    explicit X11VirtualDisplaySystem(std::unique_ptr<XConnection> connection)
        : state_(std::make_shared<X11State>()) {
        state_->connection = std::move(connection);
        randr15_ = state_->connection && randr::hasRandr15(state_->connection->get());
    }

    bool isSupported() override {
        if (!randr15_) return false;
        std::lock_guard lock(state_->mutex);
        // Answers for this moment only: once the last spare output is reserved, this turns false
        // until a display is destroyed.
        return !state_->connection->dead() && findSpare(*state_).has_value();
    }

    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override {
        if (!randr15_) return nullptr;
        if (descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0 ||
            descriptor.maxPixelsWide > std::uint32_t(randr::maxSize) ||
            descriptor.maxPixelsHigh > std::uint32_t(randr::maxSize))
            return nullptr;
        std::lock_guard lock(state_->mutex);
        if (state_->connection->dead()) return nullptr;
        auto spare = findSpare(*state_);
        if (!spare) return nullptr;
        Display* d = state_->connection->get();
        // The server makes a monitor named after the output once a CRTC shows it: its name atom is the id.
        const auto id = static_cast<DisplayId>(XInternAtom(d, spare->name.c_str(), False));
        if (id == 0) return nullptr;
        // Reserved under the same lock as the search, so a concurrent create cannot pick this
        // output too.
        state_->reservedOutputs.insert(spare->output);
        Log::display().info("virtual display {} on output {}", id, spare->name);
        return std::make_unique<X11VirtualDisplay>(state_, std::move(*spare), descriptor, id);
    }

    int removeLeftovers() override {
        if (!randr15_) return 0;
        std::lock_guard lock(state_->mutex);
        XConnection& c = *state_->connection;
        if (c.dead()) return 0;
        Display* d = c.get();
        auto res = randr::resources(d);
        if (!res) return 0;
        // Names and ids are copied out first, because removeMode changes the server's list and
        // reads it afresh for each mode.
        std::vector<std::pair<RRMode, std::string>> leftovers;
        for (int i = 0; i < res->nmode; ++i) {
            std::string name = randr::modeName(res->modes[i]);
            // A leftover has our prefix, is not in use by this process, and has no owner that may
            // still run. The owner check comes last, as it looks at another process and writes to
            // the log.
            if (name.rfind(randr::namePrefix, 0) == 0 && !state_->liveModeNames.count(name) &&
                !ownerRuns(name))
                leftovers.emplace_back(res->modes[i].id, std::move(name));
        }
        res.reset();
        int removed = 0;
        for (const auto& [mode, name] : leftovers) {
            if (removeMode(*state_, mode)) {
                ++removed;
                Log::display().info("removed leftover mode {}", name);
            }
        }
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), False, &count);
        for (int i = 0; monitors && i < count; ++i) {
            char* text = XGetAtomName(d, monitors[i].name);
            // Monitor objects can outlive the modes, so they are matched by name prefix too. They
            // do not add to the returned count, which covers modes only.
            if (text && std::string(text).rfind(randr::namePrefix, 0) == 0 && !ownerRuns(text))
                (void)c.trap([&] { XRRDeleteMonitor(d, DefaultRootWindow(d), monitors[i].name); });
            if (text) XFree(text);
        }
        if (monitors) XRRFreeMonitors(monitors);
        XFlush(d);
        return removed;
    }

    PixelSize sizeLimit(DisplayId replacing) override {
        if (!randr15_) return {};
        std::lock_guard lock(state_->mutex);
        XConnection& c = *state_->connection;
        if (c.dead()) return {};
        Display* d = c.get();
        // Example with a maximum of 8192x8192 and other monitors ending at 4480: the answer is
        // 3712x8192. If the display being replaced is the one from 1920 to 4480, the others end at
        // 1920 and the answer is 6272x8192.
        const randr::Box maximum = randr::screenMaximum(d);
        auto res = randr::resources(d);
        if (!res || maximum.width <= 0 || maximum.height <= 0) return {};
        // The display being replaced leaves its place: its CRTC does not count.
        RRCrtc skip = None;
        // The id is the atom that create made from the output's name, so its text leads back to
        // the output. The trap is needed because an unknown atom raises an X error, which by
        // default ends the process.
        if (replacing != 0) {
            char* text = nullptr;
            (void)c.trap([&] { text = XGetAtomName(d, static_cast<Atom>(replacing)); });
            if (text) {
                const std::string name = text;
                XFree(text);
                for (int i = 0; i < res->noutput && skip == None; ++i) {
                    auto out = randr::output(d, res.get(), res->outputs[i]);
                    if (out && std::string(out->name, out->nameLen) == name) skip = out->crtc;
                }
            }
        }
        // A new display goes right of the others, top-aligned.
        const randr::Box others = randr::crtcUnion(d, res.get(), skip);
        const int right = others.width > 0 ? others.x + others.width : 0;
        // Clamped so that a full screen gives a width of 0, not a negative one.
        return {std::max(0, maximum.width - right), maximum.height};
    }

  private:
    std::shared_ptr<X11State> state_;
    bool randr15_ = false;
};

}  // namespace

// A null connection still yields a system object, one that reports no support and creates no
// displays.
std::shared_ptr<VirtualDisplaySystem> makeX11VirtualDisplaySystem(const std::string& displayName) {
    return std::make_shared<X11VirtualDisplaySystem>(XConnection::open(displayName));
}

}  // namespace lumi::platform
