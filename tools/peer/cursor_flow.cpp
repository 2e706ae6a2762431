// The host's cursor over the link.
//   host:     --cursor: after authentication, runs a CursorTracker (shapes on, heartbeat 0.5 s) on the X
//             display named by DISPLAY (the whole screen as the streamed display) and sends each of its
//             messages as `cursor`, until the link closes.
//   receiver: prints `cursor x=<nx> y=<ny> visible=<0|1> shape=<id> image=<bytes>` for every cursor message;
//             --save-cursor FILE writes the first image received.
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/wire/control_messages.h"
#include "core/wire/message_coding.h"
#include "host/cursor/cursor_shape_cache.h"
#include "host/cursor/cursor_tracker.h"
#include "host/input/pointer_sampler.h"
#include "peer_tool.h"
#include "platform/input/event_poster.h"
#include "platform/log/log.h"

namespace lumi::tools {

namespace {

using core::MessageType;

// Sends the X cursor from a host and prints or saves it on a receiver. On the host, each
// authenticated link gets its own tracker, whose updates go out on that link until it closes or
// the tool ends. On the receiver, cursor messages are decoded and printed, and the first image can
// be written to a file. The flags must be parsed and prepare() must have stored the role before
// messages arrive, since onMessage() acts only for a receiver.
class CursorFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {{"--cursor", false, "host: send the cursor of $DISPLAY (position and shape)"},
                {"--save-cursor", true, "receiver: write the first cursor image received to FILE"}};
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        // Only two flags are declared in flags(), so whatever is not --cursor is taken as
        // --save-cursor with its file name. A third flag would need its own branch here.
        if (flag == "--cursor") {
            enabled_ = true;
        } else {
            savePath_ = std::string(value);
        }
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (enabled_ && options.role != core::DeviceRole::host) return "--cursor needs --role host";
        if (savePath_ && options.role != core::DeviceRole::receiver)
            return "--save-cursor needs --role receiver";
        return std::nullopt;
    }

    void prepare(PeerTool& tool) override { role_ = tool.options().role; }

    void onAuthenticated(PeerToolLink& link) override {
        if (!enabled_) return;
        auto screen = platform::XEventPoster::open();
        // A display that does not open and one that gives no size both end as an empty size, so
        // one test covers both.
        const auto size = screen ? screen->screenSize() : std::nullopt;
        if (!size) {
            PeerTool::print("cursor unavailable: no X display answers");
            link.markFailed();
            return;
        }
        // Measured once per link and copied into the tracker's callback, which ignores the display
        // id. A 1920x1080 screen gives {0, 0, 1920, 1080}; a later resize is not picked up by a
        // running tracker.
        const core::Rect bounds{0, 0, static_cast<double>(size->width), static_cast<double>(size->height)};
        auto tracker = host::CursorTracker::make(
            0, true, 0.5,
            host::CursorTracker::systemDependencies([bounds](std::uint32_t) { return bounds; }));
        // Sends from the tracker's queue; the link keeps its own order.
        std::weak_ptr<core::PeerLink> weakLink = link.linkPointer();
        // Set before start() so that the first update has somewhere to go. The weak pointer keeps
        // a tracker from prolonging the link's life; an update that comes after the link is gone
        // is dropped.
        tracker->onUpdate = [weakLink](const core::CursorMessage& message) {
            if (auto l = weakLink.lock()) l->sendJSON(MessageType::cursor, message);
        };
        tracker->start();
        trackers_.push_back({&link, tracker});
        link.hold();  // the exchange lasts until the link closes
    }

    bool onMessage(PeerToolLink&, const core::PeerLink::Message& message) override {
        if (role_ != core::DeviceRole::receiver || message.type != MessageType::cursor) return false;
        auto cursor = core::MessageCoding::decode<core::CursorMessage>(message.payload);
        if (!cursor) return false;
        // A message may carry a position and shape id without an image; it then prints image=0 and
        // does not use up the single save.
        const std::size_t bytes = cursor->image ? cursor->image->size() : 0;
        PeerTool::print(fmt::format("cursor x={:.4f} y={:.4f} visible={} shape={} image={}", cursor->x,
                                    cursor->y, cursor->visible ? 1 : 0, cursor->shapeID, bytes));
        if (savePath_ && bytes > 0 && !saved_) {
            std::ofstream out(*savePath_, std::ios::binary);
            out.write(reinterpret_cast<const char*>(cursor->image->data()),
                      static_cast<std::streamsize>(cursor->image->size()));
            // Set only when the stream is still good after the write, so if the file cannot be
            // opened, the next message with an image tries again.
            saved_ = static_cast<bool>(out);
            if (!saved_) platform::Log::session().warn("cursor: cannot write {}", *savePath_);
        }
        return false;
    }

    void onClosed(PeerToolLink& link, const core::PeerLink::Closed&) override {
        for (auto it = trackers_.begin(); it != trackers_.end();) {
            if (it->link == &link) {
                it->tracker->stop();
                // erase() returns the following entry, so the iterator advances only in the other
                // branch.
                it = trackers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void atEnd(PeerTool&) override {
        for (auto& entry : trackers_) entry.tracker->stop();
        trackers_.clear();
    }

  private:
    struct Running {
        // Used only as a key to compare with the closing link; it does not own the link and is not
        // dereferenced through this entry.
        PeerToolLink* link;
        std::shared_ptr<host::CursorTracker> tracker;
    };
    bool enabled_ = false;
    std::optional<std::string> savePath_;
    bool saved_ = false;
    core::DeviceRole role_ = core::DeviceRole::host;
    std::vector<Running> trackers_;
};

const PeerToolExtensionRegistration cursorFlowRegistration{360,
                                                           [] { return std::make_unique<CursorFlow>(); }};

}  // namespace

}  // namespace lumi::tools
