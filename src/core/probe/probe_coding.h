#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
    // Reads the body as it parses, without a document of it. A batch whose records would take more than
    // maxDecodedBytes (far above what a sender's 3000 events make) is refused.
    static WireResult<Probe::Batch> decode(ByteView bytes);
    static constexpr std::size_t maxDecodedBytes = 16u << 20;

    // One line of the JSON-lines export; none when the item holds a number that cannot be encoded.
    static std::optional<std::string> line(const Probe::Event& event);
    static std::optional<std::string> line(const Probe::Tick& tick);

    // A snapshot as JSON lines: every event, then every tick, joined by line feeds; items that cannot be
    // encoded are left out. What Probe::jsonLines exports, for a snapshot already taken.
    static std::string jsonLines(const Probe::Snapshot& snap);

    // One line of that export read back: an object with "m" is a tick, any other object an event.
    using Line = std::variant<Probe::Event, Probe::Tick>;
    static WireResult<Line> decodeLine(std::string_view line);

    // A whole export read back. Blank lines are ignored; a line that does not read is counted in `skipped`
    // and the rest still count. Events and ticks each come sorted by time, equal times in file order.
    struct Lines {
        std::vector<Probe::Event> events;
        std::vector<Probe::Tick> ticks;
        std::size_t skipped = 0;
    };
    static Lines readLines(std::string_view text);
};

}  // namespace lumi::core
