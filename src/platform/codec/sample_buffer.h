#pragma once

#include <cstdint>
#include <memory>

#include "platform/codec/block_buffer.h"
#include "platform/codec/format_description.h"

namespace lumi::platform {

// One compressed frame: NAL units behind 4-byte big-endian lengths, without parameter sets (those live in
// the format description), and whether the frame can be decoded on its own.
struct SampleBuffer {
    BlockBuffer dataBuffer;
    std::shared_ptr<const FormatDescription> formatDescription;
    // Set on frames that need earlier frames to decode; a sample without it is a sync sample.
    bool notSync = false;
    std::int64_t presentationTimeNanos = 0;
};

}  // namespace lumi::platform
