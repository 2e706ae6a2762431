/*
 * Turns premultiplied ARGB pixels into an in-memory PNG in two stages: each pixel becomes four
 * straight-alpha RGBA bytes, then libpng's simplified API writes that buffer. Bad dimensions or a
 * libpng failure give an empty optional.
 */
#include "platform/cursor/png_encoder.h"

#include <png.h>

#include <algorithm>
#include <vector>

namespace lumi::platform {

std::optional<Bytes> PngEncoder::encodePremultipliedArgb(int width, int height,
                                                         std::span<const std::uint32_t> argb) {
    if (width < 1 || height < 1 ||
        argb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::nullopt;
    // PNG stores straight alpha: undo the premultiplication.
    std::vector<std::uint8_t> rgba(argb.size() * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const std::uint32_t p = argb[i];
        const unsigned a = p >> 24;
        // Rounded division by alpha: c = 64 with a = 128 gives (64 * 255 + 64) / 128 = 128. Alpha
        // 0 would divide by zero, and a colour larger than its alpha is capped at 255.
        auto channel = [&](unsigned c) -> std::uint8_t {
            if (a == 0) return 0;
            return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        };
        rgba[i * 4 + 0] = channel((p >> 16) & 0xFF);
        rgba[i * 4 + 1] = channel((p >> 8) & 0xFF);
        rgba[i * 4 + 2] = channel(p & 0xFF);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng just computes the size, so the second call can write into memory
    // allocated to fit.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    out.resize(size);
    png_image_free(&image);
    return out;
}

}  // namespace lumi::platform
