#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power/power_assertions.h"

namespace lumi::test {

// Records assertions as a desktop would hold them; `available` false answers 0 as a machine without a
// bus does.
class FakePowerAssertions final : public platform::PowerAssertions {
  public:
    bool available = true;

    platform::PowerAssertionId create(platform::PowerAssertionKind kind, const std::string& name) override {
        std::lock_guard lock(mutex_);
        if (!available) return 0;
        held_[++next_] = {kind, name};
        return next_;
    }
    void release(platform::PowerAssertionId id) override {
        std::lock_guard lock(mutex_);
        held_.erase(id);
    }
    void declareUserActivity(const std::string& name) override {
        std::lock_guard lock(mutex_);
        activity.push_back(name);
    }
    int heldCount() const override {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }
    // How many of one kind are held now, and under which names.
    std::vector<std::string> held(platform::PowerAssertionKind kind) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& [id, entry] : held_)
            if (entry.first == kind) names.push_back(entry.second);
        return names;
    }

    std::vector<std::string> activity;

  private:
    mutable std::mutex mutex_;
    std::map<platform::PowerAssertionId, std::pair<platform::PowerAssertionKind, std::string>> held_;
    platform::PowerAssertionId next_ = 0;
};

}  // namespace lumi::test
