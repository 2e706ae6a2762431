#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumi::platform {

// One cursor image: premultiplied ARGB pixels (0xAARRGGBB), row after row, and the hot spot in pixels from
// the top-left corner.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    // Changes whenever the server's cursor changes; 0 when unknown.
    std::uint64_t serial = 0;
    std::vector<std::uint32_t> argb;
    bool operator==(const CursorImage&) const = default;

    // The arrow shown when the server cannot tell its cursor.
    static CursorImage builtInArrow();
};

// Where the current pointer image is read from.
// Thread: one thread (or serial queue) at a time.
class CursorImageSource {
  public:
    virtual ~CursorImageSource() = default;
    // None only when nothing can be read at all (the server is gone).
    virtual std::optional<CursorImage> current() = 0;
};

// XFixes on a connection of its own; the built-in arrow when the server lacks XFixes.
class XCursorImageSource final : public CursorImageSource {
  public:
    [[nodiscard]] static std::unique_ptr<XCursorImageSource> open(const std::string& displayName = {});
    ~XCursorImageSource() override;
    std::optional<CursorImage> current() override;

  private:
    struct State;
    explicit XCursorImageSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumi::platform
