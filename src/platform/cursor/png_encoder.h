#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/bytes.h"

namespace lumi::platform {

// PNG encoding of small images with libpng.
struct PngEncoder {
    // width × height premultiplied ARGB pixels (0xAARRGGBB) → an 8-bit RGBA PNG with straight alpha; none
    // when the sizes do not match or encoding fails.
    static std::optional<Bytes> encodePremultipliedArgb(int width, int height,
                                                        std::span<const std::uint32_t> argb);
};

}  // namespace lumi::platform
