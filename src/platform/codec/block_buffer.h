#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bytes.h"

namespace lumi::platform {

// A run of encoded bytes shared by reference. Either memory of its own, followed by kPadding zero bytes
// (decoders may read a little past the end), or a view into memory that another object owns (an
// encoder's output packet), kept alive by the block.
class BlockBuffer {
  public:
    static constexpr std::size_t kPadding = 64;

    BlockBuffer() = default;
    // `length` zero bytes. Empty when the memory cannot be had.
    static BlockBuffer allocate(std::size_t length);
    // A view of [data, data + size) kept valid by `owner`. `padded`: kPadding readable zero bytes follow.
    static BlockBuffer wrap(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size,
                            bool padded);

    ByteView bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool hasPadding() const { return padded_; }
    const std::shared_ptr<const void>& owner() const { return owner_; }

    // Copies `source` into the block at `offset`; false (and nothing copied) when it does not fit or the
    // block is a view of someone else's memory.
    bool replaceDataBytes(ByteView source, std::size_t offset = 0);

  private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool padded_ = false;
    bool writable_ = false;
};

}  // namespace lumi::platform
