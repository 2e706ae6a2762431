#pragma once

#include <cstdint>

#include "core/wire/wire_error.h"
#include "platform/bytes.h"

namespace lumi::core {

// Reads big-endian fields from a buffer it does not own. A read that lacks bytes fails with
// WireError::truncated and leaves `offset` where it was (a length prefix read before a short body
// stays consumed).
class ByteReader {
  public:
    explicit ByteReader(ByteView data) : data_(data) {}

    std::int64_t remaining() const { return static_cast<std::int64_t>(data_.size() - offset_); }
    std::size_t offset() const { return offset_; }
    ByteView data() const { return data_; }

    WireResult<std::uint8_t> readUInt8();
    WireResult<std::uint16_t> readUInt16();
    WireResult<std::uint32_t> readUInt32();
    WireResult<std::uint64_t> readUInt64();
    WireResult<Bytes> readBytes(std::int64_t count);
    // A view into the buffer instead of a copy; same rules as readBytes.
    WireResult<ByteView> readView(std::int64_t count);
    WireResult<Bytes> readLengthPrefixed32();
    WireResult<Bytes> readLengthPrefixed16();

  private:
    template <class T>
    WireResult<T> readInteger();
    ByteView data_;
    std::size_t offset_ = 0;
};

}  // namespace lumi::core
