#pragma once

#include <cstdint>

#include "platform/bytes.h"

namespace lumi::core {

// Appends big-endian fields to a growing buffer; take `data` when done.
struct ByteWriter {
    Bytes data;

    ByteWriter() = default;
    explicit ByteWriter(std::int64_t capacity) {
        if (capacity > 0) data.reserve(static_cast<std::size_t>(capacity));
    }

    void writeUInt8(std::uint8_t v) { data.push_back(v); }
    void writeUInt16(std::uint16_t v);
    void writeUInt32(std::uint32_t v);
    void writeUInt64(std::uint64_t v);
    void writeBytes(ByteView bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
    // Preconditions: the length fits the prefix (checked; a longer buffer aborts, never silently cut).
    void writeLengthPrefixed32(ByteView bytes);
    void writeLengthPrefixed16(ByteView bytes);
};

}  // namespace lumi::core
