/*
 * Runs a painting callback on a transparent image and copies the pixels into a shared buffer the
 * renderer can keep.
 */
#include "ui/receiver/overlay_bitmap.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace lumi::ui {

receiver::OverlayImage overlayBitmap(double widthPoints, double heightPoints, double scale,
                                     receiver::OverlayImage::Anchor anchor, double top, double trailing,
                                     const std::function<void(QPainter&)>& paint) {
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ARGB32 words are B, G, R, A bytes only on little-endian");
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    // Rounded up so that no partial pixel is cut off: 100.5 points at scale 1.5 make 150.75, hence
    // 151 pixels. The result still reports 100.5 points.
    QImage image(static_cast<int>(std::ceil(widthPoints * s)), static_cast<int>(std::ceil(heightPoints * s)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(s, s);
        paint(painter);
    }
    const int w = image.width(), h = image.height();
    // Rows are packed at exactly four bytes a pixel, whatever the image's own stride.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels->data() + static_cast<std::size_t>(y) * w * 4, image.constScanLine(y),
                    static_cast<std::size_t>(w) * 4);
    return receiver::OverlayImage{w, h, std::move(pixels), widthPoints, heightPoints, anchor, top, trailing};
}

}  // namespace lumi::ui
