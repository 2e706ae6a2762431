#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/discovery/service_advertiser.h"
#include "platform/queue/queue.h"

namespace lumi::test {

// An advertiser that records what it was asked and lets the test play the network's part: establish the
// announcement, force a rename after a collision, lose the daemon. Callbacks go through the given queue
// (a TestLoop in most tests), as the real one does.
class FakeServiceAdvertiser final : public platform::ServiceAdvertiser {
  public:
    explicit FakeServiceAdvertiser(std::shared_ptr<platform::Queue> queue) : queue_(std::move(queue)) {}

    // What the owner asked for, in call order.
    std::vector<Service> starts;
    std::vector<platform::TxtRecord> txtUpdates;
    int stops = 0;

    void start(Service service) override {
        std::lock_guard lock(mutex_);
        starts.push_back(service);
        current_ = std::move(service);
        state_ = State::registering;
    }
    void updateTxt(platform::TxtRecord txt) override {
        std::lock_guard lock(mutex_);
        txtUpdates.push_back(txt);
        current_.txt = std::move(txt);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops;
        state_ = State::idle;
        current_ = {};
    }
    State state() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }
    std::string name() const override {
        std::lock_guard lock(mutex_);
        return current_.name;
    }
    // The service as announced now (name after renames, latest TXT).
    Service current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // The network accepted the announcement: onEstablished(name) on the queue.
    void establish() {
        std::string name;
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::idle) return;
            state_ = State::established;
            name = current_.name;
        }
        post([this, name] {
            if (onEstablished) onEstablished(name);
        });
    }
    // Another host holds the name: renamed to `newName` (onRenamed), then established under it.
    void collide(const std::string& newName) {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::idle) return;
            current_.name = newName;
            state_ = State::registering;
        }
        post([this, newName] {
            if (onRenamed) onRenamed(newName);
        });
    }
    // A failure report; daemonLost leaves the fake waiting, invalidService failed.
    void fail(Failure failure) {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::idle) return;
            state_ = failure == Failure::invalidService ? State::failed : State::waiting;
        }
        post([this, failure] {
            if (onFailed) onFailed(failure);
        });
    }

  private:
    void post(platform::Task task) { queue_->async(std::move(task)); }

    std::shared_ptr<platform::Queue> queue_;
    mutable std::mutex mutex_;
    Service current_;
    State state_ = State::idle;
};

}  // namespace lumi::test
