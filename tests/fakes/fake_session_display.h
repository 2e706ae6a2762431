/*
 * Scripts the display side of a session: the registry hands out in-memory displays, and each
 * display answers resize requests from a list of booleans. The registry logs requests and releases
 * under its mutex, and tests read them back as copies. The displays themselves have no lock, and
 * tests set the registry's public fields without one, so set those up before other threads call
 * in.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/session/session_display.h"

namespace lumi::test {

// A display that has whatever size the test gives it; reconfigure answers from a script.
class FakeSessionDisplay : public host::SessionDisplay {
  public:
    std::uint32_t id = 7;
    bool extends = true;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool modeApplied = true;
    std::vector<bool> reconfigureAnswers;  // one per call; false once they run out
    std::vector<host::SessionDisplayRequest> reconfigured;

    std::uint32_t displayID() const override { return id; }
    bool extendsDesktop() const override { return extends; }
    std::int64_t pixelWidth() const override { return width; }
    std::int64_t pixelHeight() const override { return height; }
    bool isModeApplied() const override { return modeApplied; }
    bool reconfigure(const host::SessionDisplayRequest& to, double) override {
        reconfigured.push_back(to);
        // The request was just appended, so the count is one ahead of the index: the first call
        // reads answer 0. With answers {true, false}, three calls return true, false, false.
        const bool ok =
            reconfigured.size() <= reconfigureAnswers.size() && reconfigureAnswers[reconfigured.size() - 1];
        // A refusal leaves the size and `modeApplied` as they were; only the request is recorded.
        if (ok) {
            width = to.pixelWidth;
            height = to.pixelHeight;
            modeApplied = true;
        }
        return ok;
    }
};

// The display registry: leases one display per key, sized as asked unless the test fixes a display.
class FakeSessionDisplays : public host::SessionDisplays {
  public:
    std::shared_ptr<FakeSessionDisplay> fixed;  // handed out as is when set
    std::optional<host::DisplayLeaseError> failure;
    std::optional<host::DisplaySizeLimit> limit;  // what sizeLimit answers for every key

    struct Release {
        std::string key;
        double after;
    };

    tl::expected<std::shared_ptr<host::SessionDisplay>, host::DisplayLeaseError> acquire(
        const std::string& key, const host::SessionDisplayRequest& request) override {
        std::lock_guard lock(mutex_);
        // Logged before the failure check, so refused requests show up in `requests()` too.
        requests_.emplace_back(key, request);
        if (failure) return tl::unexpected(*failure);
        // A fixed display keeps its own size whatever was requested, and `failure` takes
        // precedence over it.
        if (fixed) return fixed;
        // Built anew on each call, also for a key acquired before. The registry keeps no
        // reference, so the display lives as long as the caller's pointer.
        auto display = std::make_shared<FakeSessionDisplay>();
        display->width = request.pixelWidth;
        display->height = request.pixelHeight;
        return display;
    }
    void release(const std::string& key, double after) override {
        std::lock_guard lock(mutex_);
        // Only records the call: no display is torn down and the delay is not waited out.
        releases_.push_back({key, after});
    }
    void invalidateLayout() override {}
    std::optional<host::DisplaySizeLimit> sizeLimit(const std::string&) override {
        std::lock_guard lock(mutex_);
        return limit;
    }

    std::vector<std::pair<std::string, host::SessionDisplayRequest>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Release> releases() const {
        std::lock_guard lock(mutex_);
        return releases_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, host::SessionDisplayRequest>> requests_;
    std::vector<Release> releases_;
};

}  // namespace lumi::test
