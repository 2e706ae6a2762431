/*
 * Serialises integers most significant byte first by appending to one vector, and builds the
 * length-prefixed forms from a fixed-width length followed by the raw bytes.
 */
#include "core/wire/byte_writer.h"

#include <cstdlib>
#include <limits>

namespace lumi::core {

void ByteWriter::writeUInt16(std::uint16_t v) {
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v));
}

void ByteWriter::writeUInt32(std::uint32_t v) {
    // Shifts of 24, 16, 8 and 0 emit the highest byte first: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(v >> shift));
}

void ByteWriter::writeUInt64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(v >> shift));
}

void ByteWriter::writeLengthPrefixed32(ByteView bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) std::abort();  // programming error
    writeUInt32(static_cast<std::uint32_t>(bytes.size()));
    writeBytes(bytes);
}

void ByteWriter::writeLengthPrefixed16(ByteView bytes) {
    // 65535 bytes still fit; 65536 would wrap to a prefix of 0 in the cast below.
    if (bytes.size() > std::numeric_limits<std::uint16_t>::max()) std::abort();  // programming error
    writeUInt16(static_cast<std::uint16_t>(bytes.size()));
    writeBytes(bytes);
}

}  // namespace lumi::core
