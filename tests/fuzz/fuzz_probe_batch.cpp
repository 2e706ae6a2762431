// Probe batches from a peer: a batch that decodes re-encodes to bytes that decode equal, and what it
// built stays within the decoder's bound.
#include <cstddef>
#include <cstdint>

#include "core/probe/probe_coding.h"
#include "fuzz_check.h"

using namespace lumi;
using namespace lumi::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto batch = ProbeCoding::decode(ByteView(data, size));
    if (!batch) return 0;
    auto again = ProbeCoding::decode(ProbeCoding::encode(*batch));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *batch);
    // What decoding built stays within its bound.
    std::size_t built = 0;
    for (const auto& e : batch->events) built += Probe::footprint(e);
    for (const auto& t : batch->ticks) built += Probe::footprint(t);
    FUZZ_CHECK(built <= ProbeCoding::maxDecodedBytes);
    return 0;
}
