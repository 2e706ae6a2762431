/*
 * Leases displays that are nothing but the pixel size asked for, so acquiring one always succeeds
 * and touches no system state. Each lease is a new object, and no list of leases is kept.
 */
#pragma once

#include <memory>
#include <string>

#include "host/session/session_display.h"

namespace lumi::host {

// A display of exactly the size asked for: the test pattern needs no real screen (nor an X server).
class PatternDisplay final : public SessionDisplay {
  public:
    PatternDisplay(std::int64_t w, std::int64_t h) : width_(w), height_(h) {}
    // The id is the same for all pattern displays, so it can't tell two leases apart.
    std::uint32_t displayID() const override { return 1; }
    bool extendsDesktop() const override { return true; }
    std::int64_t pixelWidth() const override { return width_; }
    std::int64_t pixelHeight() const override { return height_; }
    bool isModeApplied() const override { return true; }
    bool reconfigure(const SessionDisplayRequest&, double) override { return true; }

  private:
    std::int64_t width_, height_;
};

class PatternDisplays final : public SessionDisplays {
  public:
    tl::expected<std::shared_ptr<SessionDisplay>, DisplayLeaseError> acquire(
        const std::string&, const SessionDisplayRequest& request) override {
        return std::make_shared<PatternDisplay>(request.pixelWidth, request.pixelHeight);
    }
    // Nothing was recorded at acquire, so there is nothing to give back: a display goes with its
    // last shared_ptr.
    void release(const std::string&, double) override {}
    void invalidateLayout() override {}
};

}  // namespace lumi::host
