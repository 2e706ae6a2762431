/*
 * Decodes integers and byte runs from a borrowed buffer by advancing one shared offset. The
 * length-prefixed reads take the prefix first, then hand the count to readBytes, which copies what
 * readView slices out, so both rest on the bounds check in readView.
 */
#include "core/wire/byte_reader.h"

namespace lumi::core {

template <class T>
WireResult<T> ByteReader::readInteger() {
    if (remaining() < static_cast<std::int64_t>(sizeof(T))) return tl::unexpected(WireError::truncated());
    T value = 0;
    // The first byte ends up highest: 0x01 then 0x02 gives 0x0102, which is 258.
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | data_[offset_ + i]);
    offset_ += sizeof(T);
    return value;
}

WireResult<std::uint8_t> ByteReader::readUInt8() {
    return readInteger<std::uint8_t>();
}
WireResult<std::uint16_t> ByteReader::readUInt16() {
    return readInteger<std::uint16_t>();
}
WireResult<std::uint32_t> ByteReader::readUInt32() {
    return readInteger<std::uint32_t>();
}
WireResult<std::uint64_t> ByteReader::readUInt64() {
    return readInteger<std::uint64_t>();
}

WireResult<ByteView> ByteReader::readView(std::int64_t count) {
    // Refusing a negative count matters because the cast below would turn -1 into a huge size.
    if (count < 0 || count > remaining()) return tl::unexpected(WireError::truncated());
    ByteView view = data_.subspan(offset_, static_cast<std::size_t>(count));
    offset_ += static_cast<std::size_t>(count);
    return view;
}

// Unlike the view, the copy stays valid after the buffer is gone.
WireResult<Bytes> ByteReader::readBytes(std::int64_t count) {
    return readView(count).map([](ByteView v) { return Bytes(v.begin(), v.end()); });
}

WireResult<Bytes> ByteReader::readLengthPrefixed32() {
    auto length = readUInt32();
    if (!length) return tl::unexpected(length.error());
    return readBytes(static_cast<std::int64_t>(*length));
}

WireResult<Bytes> ByteReader::readLengthPrefixed16() {
    auto length = readUInt16();
    if (!length) return tl::unexpected(length.error());
    return readBytes(static_cast<std::int64_t>(*length));
}

}  // namespace lumi::core
