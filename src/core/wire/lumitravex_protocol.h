#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumi::core {

// Values both ends must share before any message is read.
struct LumitravexProtocol {
    static constexpr std::int64_t version = 1;
    static constexpr std::int64_t maxMessageSize = 0x2000000;
    // The largest body taken from a peer that has not proved itself yet (its hello and its proof, a few
    // hundred bytes); the same bound for a hello read alone, as the USB probe does.
    static constexpr std::int64_t maxBodyBeforeAuthentication = 64 * 1024;
    static constexpr std::uint16_t defaultPort = 52801;
    static constexpr std::string_view serviceType = "_lumitravex._tcp";

    struct TXTKey {
        static constexpr std::string_view id = "id";
        static constexpr std::string_view model = "model";
        static constexpr std::string_view version = "v";
        static constexpr std::string_view pixels = "px";
    };

    // The "px" TXT value: larger side first, "2560x1600".
    static std::string pixelsText(std::int64_t width, std::int64_t height);
};

enum class MessageType : std::uint8_t {
    hello,
    auth,
    pairingRequired,
    pairingResult,
    receiverInfo,
    streamStart,
    streamStop,
    videoFrame,
    requestKeyframe,
    ping,
    pong,
    receiverStats,
    bye,
    input,
    cursor,
    probe,
};

inline constexpr std::array<std::uint8_t, 16> kMessageTypeBytes = {
    0x01, 0x02, 0x03, 0x04, 0x10, 0x11, 0x12, 0x20, 0x21, 0x30, 0x31, 0x32, 0x40, 0x50, 0x51, 0x60,
};

constexpr std::uint8_t rawValue(MessageType type) {
    return kMessageTypeBytes[static_cast<std::size_t>(type)];
}
std::optional<MessageType> messageTypeFromRaw(std::uint8_t byte);
// The case name, "pairingRequired", for logs and tools.
std::string_view name(MessageType type);

enum class DeviceRole { host, receiver };

constexpr std::string_view rawValue(DeviceRole role) {
    return role == DeviceRole::host ? "host" : "receiver";
}
std::optional<DeviceRole> deviceRoleFromRaw(std::string_view text);

}  // namespace lumi::core
