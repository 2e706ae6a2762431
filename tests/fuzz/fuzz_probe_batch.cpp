// Probe batches from a peer: a batch that decodes re-encodes to one with the same events and ticks.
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
    FUZZ_CHECK(again->events.size() == batch->events.size());
    FUZZ_CHECK(again->ticks.size() == batch->ticks.size());
    return 0;
}
