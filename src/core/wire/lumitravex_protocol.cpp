/*
 * Translates the protocol's enums and display size between their in-memory and wire or text forms;
 * the message type functions rely on MessageType, kMessageTypeBytes and the name table listing the
 * types in the same order.
 */
#include "core/wire/lumitravex_protocol.h"

#include <algorithm>

#include <fmt/format.h>

namespace lumi::core {

// The order of the arguments does not matter: (1600, 2560) and (2560, 1600) both give 2560x1600.
std::string LumitravexProtocol::pixelsText(std::int64_t width, std::int64_t height) {
    return fmt::format("{}x{}", std::max(width, height), std::min(width, height));
}

std::optional<MessageType> messageTypeFromRaw(std::uint8_t byte) {
    // The index is the enumerator's value: 0x10 sits at index 4, which is receiverInfo.
    for (std::size_t i = 0; i < kMessageTypeBytes.size(); ++i)
        if (kMessageTypeBytes[i] == byte) return static_cast<MessageType>(i);
    return std::nullopt;
}

std::string_view name(MessageType type) {
    static constexpr std::string_view names[] = {
        "hello",      "auth",       "pairingRequired", "pairingResult", "receiverInfo", "streamStart",
        "streamStop", "videoFrame", "requestKeyframe", "ping",          "pong",         "receiverStats",
        "bye",        "input",      "cursor",          "probe",
    };
    return names[static_cast<std::size_t>(type)];
}

std::optional<DeviceRole> deviceRoleFromRaw(std::string_view text) {
    if (text == "host") return DeviceRole::host;
    if (text == "receiver") return DeviceRole::receiver;
    return std::nullopt;
}

}  // namespace lumi::core
