// Where the host's video comes from.
//   --source screen [--display-id ID]: the X display named by DISPLAY, captured by the host's screen capture
//                                      source (the main display unless ID, a RandR monitor's name atom,
//                                      is given), pointer included.
//   --source pattern (the default):    the host's test pattern source (stripes, ramp, a moving white bar).
// --frames still bounds the run: the newest picture is encoded on the flow's frame clock, repeated while
// the screen is still.
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "host/capture/screen_capture_source.h"
#include "host/capture/test_pattern_source.h"
#include "peer_tool.h"
#include "picture_feed.h"
#include "platform/capture/x11_screen_capture.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"

namespace lumi::tools {

namespace {

using platform::Log;

enum class SourceKind { screen, pattern };

// Holds the newest picture of a frame source running on a capture queue of its own.
class SourceFeed final : public PictureFeed {
  public:
    SourceFeed(SourceKind kind, std::optional<std::uint32_t> displayID)
        : kind_(kind), displayID_(displayID) {}
    ~SourceFeed() override { stop(); }

    // Nothing is thrown or returned on failure: the reason is stored for failure(), and latest()
    // stays null if no picture ever came.
    void start(int width, int height, int fps) override {
        queue_ = platform::SerialQueue::make("lumitravex.host.capture");
        // The error is only a starting value, as the type needs one; both branches below either
        // replace it or return.
        tl::expected<std::shared_ptr<host::FrameSource>, host::CaptureError> source =
            tl::unexpected(host::CaptureError::invalidConfiguration);
        if (kind_ == SourceKind::pattern) {
            source = host::TestPatternSource::make(width, height, fps, queue_);
        } else {
            auto capture = std::make_shared<platform::X11ScreenCapture>();
            std::uint32_t id = 0;
            if (displayID_) {
                id = *displayID_;
            } else {
                // A failed listing and a list without a main display both leave the pointer null
                // and end in the same failure.
                auto displays = capture->shareableDisplays();
                const platform::CaptureDisplay* main =
                    displays ? platform::mainCaptureDisplay(*displays) : nullptr;
                if (!main) {
                    fail("no display to capture (is DISPLAY set to a running X server?)");
                    return;
                }
                id = main->displayID;
            }
            Log::video().info("capturing display {} into {}x{}@{}", id, width, height, fps);
            source = host::ScreenCaptureSource::make(capture, id, width, height, fps, queue_);
        }
        if (!source) {
            fail(std::string(host::logName(source.error())));
            return;
        }
        source_ = *source;
        // Each picture replaces the one before, so pictures that nobody fetched in between are
        // dropped. The lock is needed because the reader is not on the capture queue.
        source_->onFrame = [this](platform::PixelBufferRef buffer, std::uint64_t) {
            std::lock_guard lock(mutex_);
            latest_ = std::move(buffer);
        };
        // An end without an error is stored too, as "stopped", so the reader can tell a source
        // that ended from a screen that is merely still.
        source_->onStop = [this](std::optional<host::CaptureError> error) {
            fail(error ? std::string(host::logName(*error)) : "stopped");
        };
        source_->start([this](std::optional<host::CaptureError> error) {
            if (error) fail(std::string(host::logName(*error)));
        });
    }

    // Null until the first picture arrives. The picture is not taken out, so repeated calls return
    // the same one until a newer one replaces it.
    platform::PixelBufferRef latest() override {
        std::lock_guard lock(mutex_);
        return latest_;
    }

    std::optional<std::string> failure() override {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // The order matters: stop the source, wait for the queue, then drop both. The callbacks hold a
    // bare pointer to this feed, so none may still be running when its members go. A second call,
    // such as the destructor's after an explicit stop, finds both pointers null and does nothing.
    void stop() override {
        if (source_) source_->stop();
        // The capture queue ends after its running task; callbacks into this feed stop with it.
        if (queue_) queue_->sync([] {});
        source_.reset();
        queue_.reset();
    }

  private:
    // The first reason wins: if an error is followed by "stopped", the error is what failure()
    // reports.
    void fail(std::string why) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(why);
    }

    const SourceKind kind_;
    const std::optional<std::uint32_t> displayID_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<host::FrameSource> source_;
    std::mutex mutex_;
    platform::PixelBufferRef latest_;
    std::optional<std::string> failure_;
};

// Turns the command-line flags into a factory for picture feeds. Both values stay optional until
// prepare(), so that validate() can tell a flag that was given from a default.
class SourceFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {
            {"--source", true,
             "host: screen (the X display in DISPLAY) or pattern (the test pattern source)"},
            {"--display-id", true,
             "host: with --source screen, the display to capture (default: the main one)"},
        };
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--source") {
            if (value == "screen")
                kind_ = SourceKind::screen;
            else if (value == "pattern")
                kind_ = SourceKind::pattern;
            else
                return "--source is screen or pattern";
        } else if (flag == "--display-id") {
            std::uint32_t id = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
            // The whole text must be a number that fits 32 bits: "12x" stops at the x, "-1" and an
            // empty value do not parse, and 4294967296 is out of range. Zero is refused as well.
            if (ec != std::errc() || end != value.data() + value.size() || id == 0)
                return "--display-id needs a display number";
            displayID_ = id;
        }
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        // Even an explicit --source pattern is refused for a receiver, although it names the
        // default.
        if ((kind_ || displayID_) && options.role != core::DeviceRole::host)
            return "--source and --display-id are host flags";
        // An unset kind also differs from screen, so --display-id alone is refused rather than
        // implying the screen.
        if (displayID_ && kind_ != SourceKind::screen) return "--display-id goes with --source screen";
        return std::nullopt;
    }

    void prepare(PeerTool&) override {
        // The choices are copied into the factory, so it does not depend on this object's
        // lifetime. Each call makes a separate feed, which captures nothing until its start().
        pictureFeedFactory() = [kind = kind_.value_or(SourceKind::pattern), id = displayID_] {
            return std::make_unique<SourceFeed>(kind, id);
        };
    }

  private:
    std::optional<SourceKind> kind_;
    std::optional<std::uint32_t> displayID_;
};

const PeerToolExtensionRegistration sourceFlowRegistration{290,
                                                           [] { return std::make_unique<SourceFlow>(); }};

}  // namespace

// Returned by reference so that prepare() can assign it and other code can call it. The
// function-local static is built on first use, whatever the order in which files are initialised,
// and stays empty until prepare() has run.
std::function<std::unique_ptr<PictureFeed>()>& pictureFeedFactory() {
    static std::function<std::unique_ptr<PictureFeed>()> factory;
    return factory;
}

}  // namespace lumi::tools
