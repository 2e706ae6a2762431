/*
 * Builds an identity that lives in memory alone, pairing a random version 4 UUID with a newly
 * generated Ed25519 key.
 */
#include <cstdio>

#include "core/device_identity.h"
#include "platform/crypto/random.h"

namespace lumi::core {

// Random UUID version 4 in upper-case text form.
static std::string makeDeviceID() {
    auto b = platform::randomBytes(16);
    // The high half of byte 6 becomes the version, so 0xA7 turns into 0x47; byte 8 gets the
    // variant bits 10 on top.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::shared_ptr<DeviceIdentity> DeviceIdentity::makeEphemeral() {
    auto key = platform::Ed25519PrivateKey::generate();
    if (!key) std::abort();  // a working OpenSSL always generates keys
    return std::make_shared<DeviceIdentity>(makeDeviceID(), std::move(*key));
}

}  // namespace lumi::core
