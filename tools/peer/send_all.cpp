// --send-all: after authentication, one plausible message of every type this role sends.
//   host:     streamStart, videoFrame, cursor, ping; its exchange ends with the pong (or 3 s without one)
//   receiver: the answer to authentication (pairingResult accepted, or the pairing step of another flow),
//             then receiverInfo, requestKeyframe, receiverStats, input, probe; it answers every ping
// bye is not part of the set: --bye sends it when the exchange is over.
#include <map>

#include <nlohmann/json.hpp>

#include "core/wire/byte_writer.h"
#include "core/wire/control_messages.h"
#include "peer_tool.h"
#include "platform/log/log.h"
#include "platform/system/system_info.h"

namespace lumi::tools {

namespace {

using core::MessageType;

constexpr auto kPongWait = std::chrono::seconds(3);

// A small H.264 keyframe in the videoFrame layout: flags, codec, frame number, capture time, encode time,
// parameter sets (SPS, PPS) with 16-bit lengths, then the length-prefixed NAL units with a 32-bit length.
Bytes sampleVideoFrame() {
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1F, 0x8C, 0x8D, 0x40};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes nal = {0x00, 0x00, 0x00, 0x05, 0x65, 0x88, 0x84, 0x00, 0x33};
    core::ByteWriter w(64 + nal.size());
    w.writeUInt8(1);  // keyframe
    w.writeUInt8(0);  // h264
    w.writeUInt64(1);
    w.writeUInt64(platform::SystemInfo::uptimeNanos());
    w.writeUInt32(1500);
    w.writeUInt8(2);
    w.writeLengthPrefixed16(sps);
    w.writeLengthPrefixed16(pps);
    w.writeLengthPrefixed32(nal);
    return std::move(w.data);
}

Bytes sampleProbeBatch() {
    nlohmann::json batch = {
        {"now", 1.5},
        {"events", nlohmann::json::array({{{"t", 0.25},
                                           {"src", "local"},
                                           {"cat", "net"},
                                           {"name", "connected"},
                                           {"s", {{"link", "loopback"}}}}})},
        {"ticks", nlohmann::json::array(
                      {{{"t", 1.0}, {"src", "local"}, {"m", {{"r.dec.ms", {30, 126.0, 3.1, 5.9}}}}}})},
    };
    auto text = batch.dump();
    return Bytes(text.begin(), text.end());
}

class SendAllFlow final : public PeerToolExtension {
  public:
    void prepare(PeerTool& tool) override {
        enabled_ = tool.options().sendAll;
        role_ = tool.options().role;
    }

    void onAuthenticated(PeerToolLink& link) override {
        if (!enabled_) return;
        if (role_ == core::DeviceRole::host) {
            sendHostSet(link);
            return;
        }
        if (link.pairingStep) {
            link.hold();
            link.pairingStep(link, [this, &link] {
                sendReceiverSet(link);
                link.release();
            });
        } else {
            link.link().sendJSON(MessageType::pairingResult, core::PairingResultMessage{true});
            sendReceiverSet(link);
        }
    }

    bool onMessage(PeerToolLink& link, const core::PeerLink::Message& message) override {
        if (!enabled_) return false;
        if (role_ == core::DeviceRole::receiver && message.type == MessageType::ping)
            link.link().send(MessageType::pong, message.payload);  // byte for byte
        if (role_ == core::DeviceRole::host && message.type == MessageType::pong) pongArrived(link);
        return false;
    }

    void onClosed(PeerToolLink& link, const core::PeerLink::Closed&) override {
        if (auto it = waiting_.find(&link); it != waiting_.end()) {
            it->second.cancel();
            waiting_.erase(it);
        }
    }

  private:
    void sendHostSet(PeerToolLink& link) {
        auto& l = link.link();
        l.sendJSON(MessageType::streamStart,
                   core::StreamStartMessage{core::VideoCodec::h264, 1920, 1080, 60,
                                            core::QualityProfile::auto_, true, false});
        l.send(MessageType::videoFrame, sampleVideoFrame());
        core::CursorMessage cursor;
        cursor.x = 0.5;
        cursor.y = 0.25;
        cursor.visible = true;
        cursor.shapeID = 0;
        l.sendJSON(MessageType::cursor, cursor);
        l.sendJSON(MessageType::ping, core::PingMessage{platform::SystemInfo::uptimeNanos()});
        // The receiver's own messages come before its pong, so the pong closes the exchange.
        link.hold();
        PeerToolLink* entry = &link;
        waiting_[entry] = link.tool().queue()->asyncAfter(kPongWait, [this, entry] {
            if (waiting_.erase(entry) == 0) return;
            platform::Log::net().warn("no pong within {} s", kPongWait.count());
            entry->release();
        });
    }

    void pongArrived(PeerToolLink& link) {
        auto it = waiting_.find(&link);
        if (it == waiting_.end()) return;
        it->second.cancel();
        waiting_.erase(it);
        link.release();
    }

    void sendReceiverSet(PeerToolLink& link) {
        auto& l = link.link();
        core::ReceiverInfo info;
        info.pixelWidth = 2560;
        info.pixelHeight = 1600;
        info.scale = 2.0;
        info.refreshRate = 60;
        info.physicalWidthMM = 286;
        info.physicalHeightMM = 179;
        info.supportsInput = true;
        info.supportsLocalCursor = true;
        info.link = std::string(core::rawValue(l.link()));
        l.sendJSON(MessageType::receiverInfo, info);
        l.send(MessageType::requestKeyframe, {});
        l.sendJSON(MessageType::receiverStats, core::ReceiverStatsMessage{59.5, 4.25, 0});
        core::InputEvent move;
        move.kind = core::InputEvent::Kind::move;
        move.x = 0.5;
        move.y = 0.5;
        move.flags = 0;
        l.sendJSON(MessageType::input, move);
        l.send(MessageType::probe, sampleProbeBatch());
    }

    bool enabled_ = false;
    core::DeviceRole role_ = core::DeviceRole::host;
    std::map<PeerToolLink*, platform::CancelHandle> waiting_;
};

const PeerToolExtensionRegistration sendAllRegistration{500, [] { return std::make_unique<SendAllFlow>(); }};

}  // namespace

}  // namespace lumi::tools
