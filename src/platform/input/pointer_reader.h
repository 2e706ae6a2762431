#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumi::platform {

struct PointerPosition {
    double x = 0;
    double y = 0;
    bool operator==(const PointerPosition&) const = default;
};

// Reads where the pointer is, in screen points (origin top left, y downwards).
// Thread: one thread (or serial queue) at a time.
class PointerReader {
  public:
    virtual ~PointerReader() = default;
    // None when the position cannot be read (server gone, pointer on another screen).
    virtual std::optional<PointerPosition> read() = 0;
};

// XQueryPointer on the root window, on a connection of its own.
class XPointerReader final : public PointerReader {
  public:
    [[nodiscard]] static std::unique_ptr<XPointerReader> open(const std::string& displayName = {});
    ~XPointerReader() override;
    std::optional<PointerPosition> read() override;

  private:
    struct State;
    explicit XPointerReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumi::platform
