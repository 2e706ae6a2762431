#include "ui/video/cursor_png.h"

#include <QImage>
#include <cstring>

namespace lumi::ui {

std::optional<receiver::CursorImage> decodeCursorPng(ByteView png) {
    if (png.empty() || png.size() > (1u << 20)) return std::nullopt;
    QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
    if (image.isNull() || image.width() > 256 || image.height() > 256) return std::nullopt;
    // ARGB32 is stored as B, G, R, A bytes on little-endian machines, which is what the renderer samples.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels->data() + static_cast<std::size_t>(y) * w * 4, image.constScanLine(y), w * 4u);
    return receiver::CursorImage{w, h, std::move(pixels)};
}

}  // namespace lumi::ui
