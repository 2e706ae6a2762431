#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/input/display_mapping.h"
#include "core/probe/probe.h"
#include "core/wire/control_messages.h"
#include "platform/bytes.h"
#include "platform/queue/clock.h"
#include "receiver/render/frame_drawer.h"

namespace lumi::receiver {

// A decoded cursor image: premultiplied B, G, R, A bytes, row after row.
struct CursorImage {
    int width = 0;
    int height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};
// Decodes the PNG a host sends with a new shape; none when the data does not decode.
using CursorImageDecoder = std::function<std::optional<CursorImage>(ByteView png)>;

// The host's cursor over the picture, when the host leaves it out of the stream: images kept by shape,
// the current shape's hot spot and size relative to the display, the last message, and a short-lived
// prediction at the local pointer so the image follows the mouse before the host answers.
// Thread: main.
class CursorOverlay {
  public:
    struct Placement {
        double nx = 0, ny = 0;      // the position used
        double gotX = 0, gotY = 0;  // where the hot spot lies, in the view's points
        bool predicted = false;
        // The image's rectangle in the view's points.
        double x = 0, y = 0, width = 0, height = 0;
    };

    static constexpr double kPredictionSeconds = 0.3;
    static constexpr std::size_t kMaxImages = 33;

    CursorOverlay(CursorImageDecoder decoder, const platform::Clock& clock);

    bool enabled = false;
    std::optional<core::Point> predicted;
    double predictedUntil = 0;  // uptime in seconds

    // Takes in the message, if any, then places the cursor over `picture` (the picture's rectangle in the
    // view's points). None when the cursor is hidden.
    std::optional<Placement> update(const core::CursorMessage* message, const core::Rect& picture);
    // Sets the prediction from a local pointer event at `position`.
    void predict(core::Point position);
    void clearPrediction();

    // The numbers of the "cursor"/"draw" probe event for a placement over `picture` in a view `viewHeight`
    // points high: the position used, where the hot spot was expected and where it ended up.
    static core::Probe::Values probeValues(const Placement& placement, const core::Rect& picture,
                                           double viewHeight);
    // Once per 0.1 s at most, under one key.
    static constexpr double kProbeInterval = 0.1;

    // What the renderer draws for the last placement (scale: pixels per point); none while hidden.
    std::optional<CursorSprite> sprite(double scale) const;
    std::size_t imageCount() const { return images_.size(); }

  private:
    struct Shape {
        double hotspotX, hotspotY, relWidth, relHeight;
    };
    double uptime() const { return static_cast<double>(clock_.nowNanos()) / 1e9; }

    CursorImageDecoder decoder_;
    const platform::Clock& clock_;
    std::map<std::int64_t, CursorImage> images_;
    std::optional<Shape> shape_;
    std::optional<core::CursorMessage> last_;
    std::optional<Placement> shown_;
};

}  // namespace lumi::receiver
