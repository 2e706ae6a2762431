#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/display/display_types.h"

namespace lumi::host {

// The display a stream needs, as the session asks for it.
struct SessionDisplayRequest {
    std::string name;                // the receiver's name, bounded
    std::uint32_t serialNumber = 0;  // FNV-1a of the receiver's device id
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool hiDPI = false;
    double refreshRate = 0;
    double physicalWidthMM = 0;
    double physicalHeightMM = 0;
    bool allowsRotation = false;
    bool operator==(const SessionDisplayRequest&) const = default;
};

// A leased display: a virtual one that extends the desktop or a mirrored existing one.
// Thread: the host's main thread.
class SessionDisplay {
  public:
    virtual ~SessionDisplay() = default;
    virtual std::uint32_t displayID() const = 0;
    virtual bool extendsDesktop() const = 0;
    virtual std::int64_t pixelWidth() const = 0;
    virtual std::int64_t pixelHeight() const = 0;
    virtual bool isModeApplied() const = 0;
    // True when the request's mode is in force within `timeout` seconds.
    virtual bool reconfigure(const SessionDisplayRequest& to, double timeout) = 0;
};

struct DisplayLeaseError {
    std::string description;  // French, shown to the user
    bool permanent = false;   // the same request would fail again: a new attempt is pointless
    bool operator==(const DisplayLeaseError&) const = default;
};

// The largest display a lease can get, in pixels.
using DisplaySizeLimit = platform::PixelSize;

// Where sessions lease their displays, one per receiver id (the display registry).
// Thread: the host's main thread.
class SessionDisplays {
  public:
    virtual ~SessionDisplays() = default;
    [[nodiscard]] virtual tl::expected<std::shared_ptr<SessionDisplay>, DisplayLeaseError> acquire(
        const std::string& key, const SessionDisplayRequest& request) = 0;
    // After `after` seconds, at once when <= 0; a new acquire within the delay keeps the display.
    virtual void release(const std::string& key, double after) = 0;
    // The set or the geometry of displays changed.
    virtual void invalidateLayout() = 0;
    // The largest display the key can get now; none when there is no limit to plan within.
    virtual std::optional<DisplaySizeLimit> sizeLimit(const std::string& /*key*/) { return std::nullopt; }
};

}  // namespace lumi::host
