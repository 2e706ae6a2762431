#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/raster/bgra_painter.h"

namespace lumi::platform {

// Puts BGRA pictures on one X window through an X connection of its own: from a shared-memory image that
// the server reads in place when it offers MIT-SHM, else with a plain XPutImage that sends the pixels
// over the connection. Only windows whose visual stores B, G, R, X bytes are taken.
// Thread: one thread (or serial queue) at a time.
class XImageWindow {
  public:
    enum class Transfer { sharedMemory, plain };

    // nullptr when the display does not answer, the window does not exist or its visual is of another
    // kind (the reason is logged). `preferred` plain skips shared memory altogether.
    [[nodiscard]] static std::unique_ptr<XImageWindow> open(std::uint64_t window,
                                                            Transfer preferred = Transfer::sharedMemory,
                                                            const std::string& display = {});
    ~XImageWindow();
    XImageWindow(const XImageWindow&) = delete;
    XImageWindow& operator=(const XImageWindow&) = delete;

    std::uint64_t window() const;
    Transfer transfer() const;

    // The width x height image to paint into, made again when the size changes; nothing when it cannot
    // be made. Its pixels stay valid until the next call.
    [[nodiscard]] std::optional<BgraImage> image(int width, int height);
    // Puts the image at the window's top-left and returns once the server has copied it (so the image
    // may be painted again). False when the window is gone or the connection was lost.
    [[nodiscard]] bool put();

  private:
    struct State;
    explicit XImageWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumi::platform
