// Video over the raw link: the reference host and receiver that the end-to-end checks run against the
// product's receiver and host. Frozen and kept apart from HostSession and ReceiverSession on purpose: every
// message stays printed and a run sends exactly N frames (the product's pacing sends nothing for a still
// screen and picks size and codec itself); they take on none of the product's policy (no pacing, no
// dropping, no re-announced stream), so a change here follows the wire protocol only.
//   host:     --frames N --codec h264|hevc --size WxH [--fps F] [--bitrate B] [--source screen|pattern]:
//             once the receiver has accepted (pairingResult), a streamStart, then N frames of the host's
//             test pattern (or the screen), the newest picture encoded by VideoEncoder on a fixed clock of
//             F per second (a tick while the encoder holds two frames is skipped); a requestKeyframe makes
//             the next frame a keyframe. The exchange ends when N frames have left; fewer is a failure
//             (exit 1).
//   receiver: --video (or --dump FILE): decodes each videoFrame with VideoDecoder in arrival order, asks
//             for a keyframe when decoding fails, and prints `video frames=<received> decoded=<n>
//             keyframes=<n> codec=<codec> size=<w>x<h>` when the link closes. --dump writes the received
//             stream as Annex B.
#include <atomic>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "core/video/video_decoder.h"
#include "core/video/video_encoder.h"
#include "core/wire/control_messages.h"
#include "core/wire/encoded_video_frame.h"
#include "core/wire/message_coding.h"
#include "peer_tool.h"
#include "picture_feed.h"
#include "platform/codec/nal_units.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

namespace lumi::tools {

namespace {

using core::MessageType;
using core::VideoCodec;
using platform::Log;

// While a frame source is still starting, look again shortly.
constexpr auto kBusyRetry = std::chrono::milliseconds(2);
constexpr auto kDrainPoll = std::chrono::milliseconds(10);
constexpr int kDrainPolls = 1000;  // 10 s for the last frames to leave

template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The host's side of one link: a fixed frame clock hands the newest picture of the feed to the encoder
// until N frames were encoded and their sends completed.
class VideoSender : public std::enable_shared_from_this<VideoSender> {
  public:
    struct Settings {
        std::int64_t frames = 0;
        VideoCodec codec = VideoCodec::h264;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t fps = 60;
        std::int64_t bitrate = 0;
    };

    // `queue` outlives the sender's work; the sender may end on it.
    VideoSender(PeerToolLink& link, Settings settings, std::shared_ptr<platform::SerialQueue> queue)
        : link_(link), settings_(settings), queue_(std::move(queue)) {}

    // Tool queue, once the receiver accepted: anything sent before its answer would be ignored.
    void start() {
        auto encoder = core::VideoEncoder::make(
            {settings_.codec, settings_.width, settings_.height, settings_.fps, settings_.bitrate});
        if (!encoder) {
            Log::video().error("video encoder could not be created: {}", encoder.error().status);
            link_.markFailed();
            link_.release();
            return;
        }
        encoder_ = *encoder;
        auto peerLink = link_.linkPointer();
        std::weak_ptr<VideoSender> weak = weak_from_this();
        // Sent from the encoder's own thread, in the order encoded.
        encoder_->onEncoded = [peerLink, weak](const core::EncodedVideoFrame& frame) {
            peerLink->send(MessageType::videoFrame, frame.serialized(),
                           [weak](std::optional<core::LinkError> error) {
                               auto self = weak.lock();
                               if (!self) return;
                               if (!error) self->delivered_.fetch_add(1);
                               self->settled_.fetch_add(1);
                           });
        };
        feed_ = pictureFeedFactory()();
        feed_->start(settings_.width, settings_.height, settings_.fps);
        core::StreamStartMessage start{settings_.codec,
                                       settings_.width,
                                       settings_.height,
                                       settings_.fps,
                                       core::QualityProfile::auto_,
                                       false,
                                       false};
        link_.link().sendJSON(MessageType::streamStart, start);
        queue_->async([self = shared_from_this()] { self->tick(); });
    }

    // Tool queue.
    void keyframeRequested() {
        queue_->async([self = shared_from_this()] { self->forceKeyframe_ = true; });
    }

    // Lets go of the link too: a tick still pending on the encode queue may outlive the tool's queue,
    // and the link's connection must not be released after that queue is gone.
    void stop() {
        queue_->sync([this] {
            stopped_ = true;
            if (feed_) feed_->stop();
            if (encoder_) {
                encoder_->invalidate();  // no frame is delivered after this
                encoder_->onEncoded = nullptr;
            }
        });
    }

  private:
    // On the encode queue: one tick of the clock.
    void tick() {
        if (stopped_ || encoded_ == settings_.frames) return;
        if (auto failure = feed_->failure()) {
            Log::video().error("picture source failed: {}", *failure);
            stopped_ = true;
            feed_->stop();
            link_.tool().queue()->async([self = shared_from_this()] {
                self->link_.markFailed();
                self->link_.release();
            });
            return;
        }
        auto buffer = feed_->latest();
        if (!buffer) {  // the source is still starting
            queue_->asyncAfter(kBusyRetry, [self = shared_from_this()] { self->tick(); });
            return;
        }
        if (ticks_ == 0) startNanos_ = platform::monotonicNanos();
        ++ticks_;
        if (encoder_->framesInFlight() <= 1) {
            std::uint64_t now = platform::monotonicNanos();
            encoder_->encode(buffer, static_cast<std::int64_t>(now), now, forceKeyframe_);
            forceKeyframe_ = false;
            if (++encoded_ == settings_.frames) {
                drain(0);
                return;
            }
        }
        // Next tick at its place on the clock, or at once when late.
        std::uint64_t due = startNanos_ + static_cast<std::uint64_t>(ticks_) * 1'000'000'000ull /
                                              static_cast<std::uint64_t>(settings_.fps);
        std::uint64_t after = platform::monotonicNanos();
        auto delay = std::chrono::nanoseconds(due > after ? due - after : 0);
        queue_->asyncAfter(delay, [self = shared_from_this()] { self->tick(); });
    }

    // Every frame came out of the encoder and its send completed (or failed): the exchange is over. Counted
    // by completions, not by the encoder's and the link's queues, which empty a moment before the last
    // frame's completion has run.
    void drain(int polls) {
        if (stopped_) return;
        bool done = settled_.load() == settings_.frames;
        if (!done && polls < kDrainPolls) {
            queue_->asyncAfter(kDrainPoll, [self = shared_from_this(), polls] { self->drain(polls + 1); });
            return;
        }
        if (!done) Log::video().warn("frames still waiting to be sent after 10 s");
        stopped_ = true;
        feed_->stop();
        auto tool = link_.tool().queue();
        tool->async([self = shared_from_this()] {
            const auto delivered = self->delivered_.load();
            if (delivered < self->settings_.frames) {
                Log::video().error("only {} of {} frames were sent", delivered, self->settings_.frames);
                self->link_.markFailed();
            }
            self->link_.release();
        });
    }

    PeerToolLink& link_;
    const Settings settings_;
    std::shared_ptr<core::VideoEncoder> encoder_;
    std::unique_ptr<PictureFeed> feed_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::uint64_t startNanos_ = 0;
    std::int64_t ticks_ = 0;
    std::int64_t encoded_ = 0;
    std::atomic<std::int64_t> delivered_{0};
    std::atomic<std::int64_t> settled_{0};  // sends completed, with or without an error
    bool forceKeyframe_ = false;
    bool stopped_ = false;
};

// The receiver's side of one link, on the tool's queue: decodes every frame as it arrives (the link reads
// no faster than this decodes), counts, asks for keyframes, dumps.
class VideoReceiver {
  public:
    VideoReceiver(PeerToolLink& link, std::ofstream* dump)
        : link_(link.linkPointer()), dump_(dump), decoder_(core::VideoDecoder::make()) {}

    void streamStarted(const core::StreamStartMessage& start) {
        codec_ = start.codec;
        width_ = start.width;
        height_ = start.height;
    }

    void frameArrived(const Bytes& payload) {
        const std::uint64_t arrival = platform::monotonicNanos();
        ++received_;
        auto frame = core::EncodedVideoFrame::parse(payload);
        if (!frame) {
            Log::video().error("videoFrame payload unreadable: {}", frame.error().description());
            askForKeyframe();
            return;
        }
        codec_ = frame->codec;
        if (frame->isKeyframe) ++keyframes_;
        if (dump_) writeAnnexB(*frame);
        if (decoder_->decode(*frame, arrival)) {
            ++decoded_;
            asked_ = false;
        } else {
            askForKeyframe();
        }
    }

    // The summary line; the decoder is done.
    std::string finish() {
        if (auto size = decoder_->dimensions()) {
            width_ = size->width;
            height_ = size->height;
        }
        decoder_->reset();
        return fmt::format("video frames={} decoded={} keyframes={} codec={} size={}x{}", received_, decoded_,
                           keyframes_, core::rawValue(codec_), width_, height_);
    }

  private:
    // Once per run of failures: the keyframe that ends it is on its way.
    void askForKeyframe() {
        if (asked_) return;
        asked_ = true;
        link_->send(MessageType::requestKeyframe, {});
    }

    void writeAnnexB(const core::EncodedVideoFrame& frame) {
        Bytes out;
        out.reserve(frame.data.size() + 256);
        for (const auto& set : frame.parameterSets) platform::NalUnits::appendAnnexB(out, set);
        std::vector<ByteView> units;
        if (!platform::NalUnits::splitLengthPrefixed(frame.data, units)) {
            Log::video().error("frame {} is not a sequence of length-prefixed NAL units; not dumped",
                               frame.frameNumber);
            return;
        }
        for (auto unit : units) platform::NalUnits::appendAnnexB(out, unit);
        dump_->write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }

    std::shared_ptr<core::PeerLink> link_;
    std::ofstream* dump_;
    std::shared_ptr<core::VideoDecoder> decoder_;
    VideoCodec codec_ = VideoCodec::h264;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t received_ = 0;
    std::int64_t decoded_ = 0;
    std::int64_t keyframes_ = 0;
    bool asked_ = false;
};

class VideoFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {
            {"--frames", true, "host: send N frames of a moving test pattern, encoded live", "N"},
            {"--codec", true, "host: h264 or hevc (default h264)", "CODEC"},
            {"--size", true, "host: picture size WxH (default 1280x720)", "WxH"},
            {"--fps", true, "host: frames per second (default 60)", "F"},
            {"--bitrate", true, "host: bit/s (default 8000000 from 1920x1080 up, else 5000000)", "B"},
            {"--video", false, "receiver: decode the video stream and print a summary when the link closes"},
            {"--dump", true, "receiver: write the received stream to FILE as Annex B (implies --video)",
             "FILE"},
        };
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--frames") {
            auto n = parseNumber<std::int64_t>(value);
            if (!n || *n < 1) return "--frames needs a positive number";
            settings_.frames = *n;
            hostFlag_ = true;
        } else if (flag == "--codec") {
            auto codec = core::videoCodecFromRaw(value);
            if (!codec) return "--codec is h264 or hevc";
            settings_.codec = *codec;
            hostFlag_ = true;
        } else if (flag == "--size") {
            auto x = value.find('x');
            auto w = x == value.npos ? std::nullopt : parseNumber<std::int32_t>(value.substr(0, x));
            auto h = x == value.npos ? std::nullopt : parseNumber<std::int32_t>(value.substr(x + 1));
            if (!w || !h || *w < 16 || *h < 16 || *w > 8192 || *h > 8192 || *w % 2 || *h % 2)
                return "--size is WxH with even sides from 16 to 8192";
            settings_.width = *w;
            settings_.height = *h;
            hostFlag_ = true;
        } else if (flag == "--fps") {
            auto fps = parseNumber<std::int32_t>(value);
            if (!fps || *fps < 1 || *fps > 240) return "--fps is 1 to 240";
            settings_.fps = *fps;
            hostFlag_ = true;
        } else if (flag == "--bitrate") {
            auto b = parseNumber<std::int64_t>(value);
            if (!b || *b < 10'000 || *b > 1'000'000'000) return "--bitrate is 10000 to 1000000000 bit/s";
            settings_.bitrate = *b;
            hostFlag_ = true;
        } else if (flag == "--video") {
            receive_ = true;
        } else if (flag == "--dump") {
            if (value.empty()) return "--dump needs a file";
            dumpPath_ = std::string(value);
            receive_ = true;
        }
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (hostFlag_ && options.role != core::DeviceRole::host)
            return "--frames, --codec, --size, --fps and --bitrate are host flags";
        if (hostFlag_ && settings_.frames == 0)
            return "--codec, --size, --fps and --bitrate go with --frames";
        if (receive_ && options.role != core::DeviceRole::receiver)
            return "--video and --dump are receiver flags";
        if (!dumpPath_.empty()) {
            // Refused here, before any link: a run that cannot keep its stream should not start.
            dump_ = std::make_unique<std::ofstream>(dumpPath_, std::ios::binary | std::ios::trunc);
            if (!*dump_) return fmt::format("--dump: cannot write {}", dumpPath_);
        }
        if (settings_.width == 0) {
            settings_.width = 1280;
            settings_.height = 720;
        }
        if (settings_.bitrate == 0)
            settings_.bitrate =
                std::int64_t{settings_.width} * settings_.height >= 1920 * 1080 ? 8'000'000 : 5'000'000;
        return std::nullopt;
    }

    void onAuthenticated(PeerToolLink& link) override {
        if (settings_.frames > 0) {
            link.hold();
            if (!encodeQueue_) encodeQueue_ = platform::SerialQueue::make("lumitravex.host.encode");
            senders_[&link] = std::make_shared<VideoSender>(link, settings_, encodeQueue_);
            // A receiver that never answers: the trust flow says so; the exchange ends without a stream.
            PeerToolLink* entry = &link;
            const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(link.tool().options().timeout));
            answerTimers_[&link] = link.tool().queue()->asyncAfter(timeout, [this, entry] {
                if (!senders_.count(entry) || started_.count(entry)) return;
                entry->markFailed();
                entry->release();
            });
        } else if (receive_) {
            receivers_[&link] =
                std::make_unique<VideoReceiver>(link, dump_ && *dump_ ? dump_.get() : nullptr);
        }
    }

    bool onMessage(PeerToolLink& link, const core::PeerLink::Message& message) override {
        if (auto it = senders_.find(&link); it != senders_.end()) {
            if (message.type == MessageType::requestKeyframe) it->second->keyframeRequested();
            if (message.type == MessageType::pairingResult && !started_.count(&link)) {
                auto result = core::MessageCoding::decode<core::PairingResultMessage>(message.payload);
                if (!result) return false;
                started_.insert(&link);
                answerTimers_[&link].cancel();
                if (result->accepted)
                    it->second->start();
                else
                    link.release();  // nothing to stream; the trust flow marks the refusal
            }
            return false;
        }
        auto it = receivers_.find(&link);
        if (it == receivers_.end()) return false;
        if (message.type == MessageType::streamStart) {
            if (auto start = core::MessageCoding::decode<core::StreamStartMessage>(message.payload))
                it->second->streamStarted(*start);
            return false;
        }
        if (message.type != MessageType::videoFrame) return false;
        it->second->frameArrived(message.payload);
        return true;  // one line per frame would drown the rest; the summary counts them
    }

    void onClosed(PeerToolLink& link, const core::PeerLink::Closed&) override {
        if (auto it = senders_.find(&link); it != senders_.end()) {
            it->second->stop();
            senders_.erase(it);
            started_.erase(&link);
            answerTimers_[&link].cancel();
            answerTimers_.erase(&link);
        }
        if (auto it = receivers_.find(&link); it != receivers_.end()) {
            PeerTool::print(it->second->finish());
            receivers_.erase(it);
        }
    }

    void atEnd(PeerTool&) override {
        for (auto& [link, sender] : senders_) sender->stop();
        senders_.clear();
        for (auto& [link, timer] : answerTimers_) timer.cancel();
        answerTimers_.clear();
        if (dump_) dump_->flush();
    }

  private:
    VideoSender::Settings settings_;
    bool hostFlag_ = false;
    bool receive_ = false;
    std::string dumpPath_;
    std::unique_ptr<std::ofstream> dump_;
    std::shared_ptr<platform::SerialQueue> encodeQueue_;
    std::map<PeerToolLink*, std::shared_ptr<VideoSender>> senders_;
    std::map<PeerToolLink*, std::unique_ptr<VideoReceiver>> receivers_;
    std::set<PeerToolLink*> started_;  // the receiver answered pairing
    std::map<PeerToolLink*, platform::CancelHandle> answerTimers_;
};

const PeerToolExtensionRegistration videoFlowRegistration{300, [] { return std::make_unique<VideoFlow>(); }};

}  // namespace

}  // namespace lumi::tools
