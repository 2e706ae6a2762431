/*
 * Fakes for system services that the code under test owns and a test still has to control. Each
 * fake is a thin shell around a shared struct; the test keeps its own pointer to that struct, so
 * it can set answers, send events and read what happened even after the fake is destroyed.
 */
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/net/network_path_monitor.h"
#include "platform/queue/queue.h"
#include "platform/system/permissions.h"
#include "platform/system/session_watcher.h"

namespace lumi::test {

// Permissions whose answers a test sets; counts the checks.
class FakePermissions final : public platform::Permissions {
  public:
    struct Answers {
        bool screen = true;
        bool input = true;
        int screenChecks = 0;
    };
    explicit FakePermissions(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
    bool screenCapture() override {
        // Only screen checks are counted; inputInjection leaves no trace.
        ++answers_->screenChecks;
        return answers_->screen;
    }
    bool inputInjection() override { return answers_->input; }

  private:
    std::shared_ptr<Answers> answers_;
};

// A path monitor that a test drives by hand; deliveries go through the queue like the real one's.
class FakePathMonitor final : public platform::NetworkPathMonitor {
  public:
    struct Driver {
        std::shared_ptr<platform::Queue> queue;
        Handler handler;
        bool started = false;
        bool cancelled = false;
        void deliver(platform::NetworkPath path) {
            if (!started || cancelled) return;
            // The task holds a plain pointer to the Driver, so the test must keep the Driver alive
            // until the queue has run it.
            queue->async([this, path] {
                // Checked again because cancel may come after the path was queued and before the
                // task runs.
                if (!cancelled) handler(path);
            });
        }
    };
    explicit FakePathMonitor(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
    void start(std::shared_ptr<platform::Queue> queue, Handler onUpdate) override {
        driver_->queue = std::move(queue);
        driver_->handler = std::move(onUpdate);
        driver_->started = true;
    }
    void cancel() override { driver_->cancelled = true; }

  private:
    std::shared_ptr<Driver> driver_;
};

// A session watcher whose initial state and signals a test gives.
class FakeSessionWatcher final : public platform::SessionWatcher {
  public:
    struct Driver {
        State initial;
        Handlers handlers;
        bool stopped = false;
    };
    explicit FakeSessionWatcher(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
    // The queue is not used: the test calls the stored handlers directly, on its own thread. The
    // initial state is returned from the call itself, not sent through a handler.
    State start(std::shared_ptr<platform::Queue>, Handlers handlers) override {
        driver_->handlers = std::move(handlers);
        return driver_->initial;
    }
    void stop() override {
        driver_->stopped = true;
        // Releases whatever the handlers captured, so nothing stays alive through the Driver after
        // stop.
        driver_->handlers = {};
    }

  private:
    std::shared_ptr<Driver> driver_;
};

inline platform::NetworkPath pathWith(std::vector<platform::NetworkPath::Entry> entries) {
    return platform::NetworkPath{std::move(entries)};
}

}  // namespace lumi::test
