// Every control message record from peer bytes: the first byte picks the record, the rest is the body. A
// body that decodes re-encodes to bytes that decode to an equal record.
#include <cstddef>
#include <cstdint>

#include "core/wire/message_coding.h"
#include "fuzz_check.h"

using namespace lumi;
using namespace lumi::core;

namespace {
template <class Record>
void roundTrip(ByteView body) {
    auto decoded = MessageCoding::decode<Record>(body);
    if (!decoded) return;
    const Bytes again = MessageCoding::encode(*decoded);
    auto redecoded = MessageCoding::decode<Record>(again);
    FUZZ_CHECK(redecoded.has_value());
    FUZZ_CHECK(*redecoded == *decoded);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    switch (data[0] % 10) {
        case 0:
            roundTrip<HelloMessage>(body);
            break;
        case 1:
            roundTrip<PairingRequiredMessage>(body);
            break;
        case 2:
            roundTrip<PairingResultMessage>(body);
            break;
        case 3:
            roundTrip<ReceiverInfo>(body);
            break;
        case 4:
            roundTrip<StreamStartMessage>(body);
            break;
        case 5:
            roundTrip<PingMessage>(body);
            break;
        case 6:
            roundTrip<ReceiverStatsMessage>(body);
            break;
        case 7:
            roundTrip<ByeMessage>(body);
            break;
        case 8:
            roundTrip<InputEvent>(body);
            break;
        default:
            roundTrip<CursorMessage>(body);
            break;
    }
    return 0;
}
