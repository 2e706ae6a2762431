/*
 * Lets a test play the network's part in service discovery: its reports, failures and resolve
 * answers become tasks on the queue given at construction. Report and failure tasks hold a bare
 * pointer to the browser, so it must outlive them. Stopping only counts and does not hold back
 * later reports.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/discovery/service_browser.h"
#include "platform/queue/queue.h"

namespace lumi::test {

// A browser whose results the test supplies; reports go through the given queue, as the real one's do.
class FakeServiceBrowser final : public platform::ServiceBrowser {
  public:
    explicit FakeServiceBrowser(std::shared_ptr<platform::Queue> queue) : queue_(std::move(queue)) {}

    std::vector<std::string> starts;
    int stops = 0;
    std::vector<platform::ServiceResult> current;

    void start(std::string type) override {
        starts.push_back(std::move(type));
        current.clear();
    }
    void stop() override { ++stops; }
    void resolve(
        const platform::ServiceEndpoint&,
        std::function<void(tl::expected<platform::ResolvedAddress, ResolveError>)> completion) override {
        // The answer is copied when the request is made, so changing `resolvesTo` afterwards
        // affects later requests only. The endpoint plays no part in it.
        queue_->async([completion = std::move(completion), address = resolvesTo] {
            if (address)
                completion(*address);
            else
                completion(tl::unexpected(ResolveError::notFound));
        });
    }
    std::optional<platform::ResolvedAddress> resolvesTo;

    // Reports `results` with the given changes.
    void report(std::vector<platform::ServiceResult> results, std::vector<platform::ServiceChange> changes) {
        // Updated at once, ahead of the queued handler call. It has to be a copy, because the list
        // itself is moved into the task next.
        current = results;
        queue_->async([this, results = std::move(results), changes = std::move(changes)] {
            if (onResults) onResults(results, changes);
        });
    }
    void fail(Failure failure) {
        queue_->async([this, failure] {
            if (onFailed) onFailed(failure);
        });
    }

  private:
    std::shared_ptr<platform::Queue> queue_;
};

}  // namespace lumi::test
