/*
 * Builds byte blocks of two kinds and guards writes to them. allocate makes zeroed memory that
 * replaceDataBytes may fill, while wrap's views stay read-only because only allocate sets
 * writable_.
 */
#include "platform/codec/block_buffer.h"

#include <cstring>
#include <new>

namespace lumi::platform {

BlockBuffer BlockBuffer::allocate(std::size_t length) {
    BlockBuffer block;
    if (length == 0) return block;
    // Without this check, a length within kPadding of SIZE_MAX would wrap the sum below into a
    // tiny allocation.
    if (length > SIZE_MAX - kPadding) return block;
    std::shared_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[length + kPadding]());
    if (!memory) return block;
    block.data_ = memory.get();
    block.size_ = length;
    block.owner_ = std::shared_ptr<const void>(memory, memory.get());
    block.padded_ = true;
    block.writable_ = true;
    return block;
}

BlockBuffer BlockBuffer::wrap(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size,
                              bool padded) {
    BlockBuffer block;
    block.owner_ = std::move(owner);
    block.data_ = data;
    block.size_ = data ? size : 0;
    block.padded_ = padded;
    return block;
}

bool BlockBuffer::replaceDataBytes(ByteView source, std::size_t offset) {
    // The offset is checked first so that size_ - offset cannot wrap. With size 10 and offset 8,
    // at most 2 bytes fit.
    if (!writable_ || offset > size_ || source.size() > size_ - offset) return false;
    if (!source.empty()) std::memcpy(const_cast<std::uint8_t*>(data_) + offset, source.data(), source.size());
    return true;
}

}  // namespace lumi::platform
