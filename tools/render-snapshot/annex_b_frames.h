#pragma once

#include <optional>
#include <vector>

#include "core/wire/encoded_video_frame.h"
#include "platform/bytes.h"

namespace lumi::tools {

// Cuts an Annex B stream (as `lumitravex-peer --dump` writes it) back into frames: a frame starts at a
// slice whose header marks the first slice of a picture; parameter sets go with the next keyframe. The
// codec is told by the first unit (an SPS for H.264, a VPS for HEVC). None when the bytes hold neither.
std::optional<std::vector<core::EncodedVideoFrame>> splitAnnexBFrames(ByteView stream);

}  // namespace lumi::tools
