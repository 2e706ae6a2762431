#include "ui/receiver/overlay_bitmap.h"

#include <cstring>
#include <vector>

namespace lumi::ui {

receiver::OverlayImage overlayBitmap(const QImage& image, double widthPoints, double heightPoints,
                                     receiver::OverlayImage::Anchor anchor, double top, double trailing) {
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ARGB32 words are B, G, R, A bytes only on little-endian");
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = argb.width(), h = argb.height();
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels->data() + static_cast<std::size_t>(y) * w * 4, argb.constScanLine(y),
                    static_cast<std::size_t>(w) * 4);
    return receiver::OverlayImage{w, h, std::move(pixels), widthPoints, heightPoints, anchor, top, trailing};
}

}  // namespace lumi::ui
