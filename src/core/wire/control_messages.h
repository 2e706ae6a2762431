#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/wire/lumitravex_protocol.h"
#include "core/wire/quality_profile.h"
#include "core/wire/video_codec.h"
#include "platform/bytes.h"

// The JSON-bodied control messages of the link. Plain values; every field keeps its wire key's name.
// Aggregate initialisation takes the fields in declaration order; optional fields may be left out.
// Equality is field by field, so a record holding a NaN never equals anything, itself included.
namespace lumi::core {

// First message of a link, in clear, from both sides.
struct HelloMessage {
    std::int64_t protocolVersion = 0;
    DeviceRole role = DeviceRole::host;
    std::string deviceID{};
    std::string name{};
    std::string model{};
    std::string osVersion{};
    Bytes ephemeralKey{};  // raw X25519 public key for this link
    Bytes identityKey{};   // raw Ed25519 public key of the long-term identity

    bool operator==(const HelloMessage&) const = default;
};

// Receiver → host: the host is unknown; the receiver shows this code to its user.
struct PairingRequiredMessage {
    std::string code{};

    bool operator==(const PairingRequiredMessage&) const = default;
};

// Receiver → host: the host is trusted (already, or the user accepted), or the user refused.
struct PairingResultMessage {
    bool accepted = false;

    bool operator==(const PairingResultMessage&) const = default;
};

// Receiver → host: the receiver's display facts and capabilities.
struct ReceiverInfo {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double scale = 1;
    double refreshRate = 60;
    double physicalWidthMM = 0;
    double physicalHeightMM = 0;
    bool hardwareDecodeH264 = false;
    bool hardwareDecodeHEVC = false;
    // The five capabilities below decode as false when their key is missing.
    bool supportsInput = false;
    bool supportsRotation = false;
    bool supportsLocalCursor = false;
    bool forwardsKeyboard = false;
    bool supportsPointerCrossing = false;
    // The receiver's own view of the link, as a LinkType raw text; filled in just before sending.
    std::optional<std::string> link{};

    bool hiDPI() const { return scale >= 1.5; }

    bool operator==(const ReceiverInfo&) const = default;
};

// Host → receiver, at every (re)start of the stream.
struct StreamStartMessage {
    VideoCodec codec = VideoCodec::h264;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    QualityProfile profile = QualityProfile::auto_;
    bool localCursor = false;      // false when missing
    bool pointerCrossing = false;  // false when missing

    bool operator==(const StreamStartMessage&) const = default;
};

// Host → receiver; the pong echoes the payload unchanged, so a pong decodes as a ping too.
struct PingMessage {
    std::uint64_t t = 0;  // host uptime in ns at sending

    bool operator==(const PingMessage&) const = default;
};

// Receiver → host, once a second while streaming.
struct ReceiverStatsMessage {
    double decodedFPS = 0;
    double decodeMillis = 0;
    std::int64_t droppedFrames = 0;

    bool operator==(const ReceiverStatsMessage&) const = default;
};

// Either side, last message before an orderly close; `reason` is a French sentence.
struct ByeMessage {
    std::string reason{};

    bool operator==(const ByeMessage&) const = default;
};

// Receiver → host, one per forwarded input event.
struct InputEvent {
    enum class Kind {
        move,
        down,
        drag,
        up,
        rightClick,
        rightDown,
        rightUp,
        scroll,
        keyDown,
        keyUp,
        flagsChanged,
        moveBy,
    };

    Kind kind = Kind::move;
    double x = 0;   // normalised pointer position, 0 = left edge, 1 = right edge
    double y = 0;   // normalised, 0 = top, 1 = bottom
    double dx = 0;  // moveBy: fraction of the width; scroll: pixels
    double dy = 0;
    std::optional<std::int64_t> keyCode{};
    std::optional<std::uint64_t> flags{};
    std::optional<std::int64_t> scrollPhase{};
    std::optional<std::int64_t> momentumPhase{};
    std::optional<std::int64_t> clicks{};
    std::optional<bool> relative{};
    std::optional<std::int64_t> seq{};

    // A key event: position and motion 0, every other optional absent.
    static InputEvent keyEvent(Kind kind, std::int64_t keyCode, std::uint64_t flags);
    // A relative move of pointer crossing.
    static InputEvent relativeMove(double dx, double dy, std::optional<std::uint64_t> flags = std::nullopt,
                                   std::optional<std::int64_t> seq = std::nullopt);

    bool isRelative() const { return kind == Kind::moveBy || relative.value_or(false); }

    bool operator==(const InputEvent&) const = default;
};

inline constexpr std::array<InputEvent::Kind, 12> kAllInputEventKinds = {
    InputEvent::Kind::move,    InputEvent::Kind::down,         InputEvent::Kind::drag,
    InputEvent::Kind::up,      InputEvent::Kind::rightClick,   InputEvent::Kind::rightDown,
    InputEvent::Kind::rightUp, InputEvent::Kind::scroll,       InputEvent::Kind::keyDown,
    InputEvent::Kind::keyUp,   InputEvent::Kind::flagsChanged, InputEvent::Kind::moveBy,
};

std::string_view rawValue(InputEvent::Kind kind);
std::optional<InputEvent::Kind> inputEventKindFromRaw(std::string_view text);

// Host → receiver: pointer position, visibility, shape and the move acknowledgement.
struct CursorMessage {
    double x = 0;
    double y = 0;
    bool visible = false;
    std::int64_t shapeID = 0;
    std::optional<Bytes> image{};  // PNG, only when announcing a new shape
    std::optional<double> hotspotX{};
    std::optional<double> hotspotY{};
    std::optional<double> relWidth{};
    std::optional<double> relHeight{};
    std::optional<std::int64_t> ack{};

    bool operator==(const CursorMessage&) const = default;
};

}  // namespace lumi::core
