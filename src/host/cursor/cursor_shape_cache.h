#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/input/geometry.h"
#include "platform/bytes.h"
#include "platform/cursor/cursor_image_source.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// The one watcher of the pointer's shape. While someone subscribes it looks at the current cursor about 15
// times a second, gives each distinct shape an identifier hashed from its pixels, hot spot and size (so a
// shape that comes back gets its old identifier), and keeps a PNG of the current shape at twice its size.
// X has no points: sizes are pixels and the doubled bitmap is the image scaled by nearest neighbour.
// Thread: subscribe, unsubscribe and currentShape from any thread; the timer and refreshes on `queue`.
class CursorShapeCache : public std::enable_shared_from_this<CursorShapeCache> {
  public:
    struct Shape {
        std::int64_t id = 0;
        std::shared_ptr<const Bytes> png;  // shared with every reader, never copied
        core::Point hotspot;               // from the image's top-left corner
        double width = 0;
        double height = 0;
        bool operator==(const Shape& o) const {
            return id == o.id && hotspot == o.hotspot && width == o.width && height == o.height &&
                   (png == o.png || (png && o.png && *png == *o.png));
        }
    };

    using CursorProvider = std::function<std::optional<platform::CursorImage>()>;
    static constexpr std::chrono::milliseconds refreshInterval{66};
    static constexpr int maxBitmapSide = 1024;

    // Reads the cursor of $DISPLAY on the main queue.
    static const std::shared_ptr<CursorShapeCache>& shared();
    // The probe counts renders ("cur.shape.render"); the shared one when null.
    static std::shared_ptr<CursorShapeCache> make(CursorProvider provider,
                                                  std::shared_ptr<platform::Queue> queue,
                                                  core::Probe* probe = nullptr);
    ~CursorShapeCache();

    std::optional<Shape> currentShape() const;
    void subscribe();
    void unsubscribe();
    int subscribers() const;
    // Whether the refresh timer runs; read on `queue`.
    bool sampling() const { return timerRunning_; }

    // The identifier of an image: 64-bit FNV-1a over its doubled RGBA bitmap, then over the hot spot and size
    // as doubles; none when the doubled image is smaller than 1 or larger than 1024 pixels on a side.
    static std::optional<std::int64_t> shapeID(const platform::CursorImage& image);
    static std::optional<Shape> renderShape(const platform::CursorImage& image, std::int64_t id);
    // The image scaled to twice its size by nearest neighbour, still premultiplied ARGB.
    static std::vector<std::uint32_t> doubled(const platform::CursorImage& image);

  private:
    CursorShapeCache(CursorProvider provider, std::shared_ptr<platform::Queue> queue, core::Probe* probe);
    void startTimer();
    void stopTimer();
    void tick(std::uint64_t generation);
    void refresh();

    CursorProvider provider_;
    std::shared_ptr<platform::Queue> queue_;
    core::Probe* probe_;
    mutable std::mutex lock_;
    std::optional<Shape> current_;
    int subscribers_ = 0;
    // On queue_ only.
    bool timerRunning_ = false;
    std::uint64_t generation_ = 0;
    platform::CancelHandle nextTick_;
    std::uint64_t lastSerial_ = 0;
};

}  // namespace lumi::host
