#pragma once

#include <optional>
#include <string>

#include "core/probe/probe.h"
#include "core/wire/wire_error.h"
#include "platform/bytes.h"

namespace lumi::core {

// JSON forms of the probe's records, with the rules of the control messages: compact objects with sorted
// keys, absent optionals left out, NaN or infinite numbers refused; on decoding, unknown keys ignored, a
// null member counted as missing, and any wrong type failing the whole record.
struct ProbeCoding {
    // The body of a probe message; the empty byte string when a number cannot be encoded.
    static Bytes encode(const Probe::Batch& batch);
    static WireResult<Probe::Batch> decode(ByteView bytes);

    // One line of the JSON-lines export; none when the item holds a number that cannot be encoded.
    static std::optional<std::string> line(const Probe::Event& event);
    static std::optional<std::string> line(const Probe::Tick& tick);
};

}  // namespace lumi::core
