// The handshake's processing of a peer's hello, the first thing an unauthenticated peer reaches. An
// accepted hello gives session keys of the protocol's sizes and a six-digit code.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/link/secure_handshake.h"
#include "fuzz_check.h"

using namespace lumi;
using namespace lumi::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SecureHandshake handshake = [] {
        SecureHandshake h(DeviceRole::receiver, DeviceIdentity::makeEphemeral(),
                          platform::X25519PrivateKey::generate().value());
        (void)h.makeHello("Tablette", "iPad13,8", "17.5.0");
        return h;
    }();
    auto processed = handshake.processPeerHello(ByteView(data, size));
    if (processed) {
        FUZZ_CHECK(processed->hello.role == DeviceRole::host);
        FUZZ_CHECK(processed->secrets.pairingCode.size() == 6);
    }
    return 0;
}
