#include "core/link/cipher_workers.h"

#include <exception>
#include <thread>

#include "platform/crypto/wipe.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"

namespace lumi::core {

std::unique_ptr<CipherWorkers> CipherWorkers::make(const SymmetricKey& key, std::size_t count,
                                                   const std::string& label) {
    std::unique_ptr<CipherWorkers> workers(new CipherWorkers(key));
    for (std::size_t i = 0; i < count; ++i) {
        try {
            auto worker = std::make_unique<Worker>();
            worker->queue = platform::SerialQueue::make(label);
            workers->workers_.push_back(std::move(worker));
        } catch (const std::exception& e) {
            platform::Log::net().warn("no thread for {} ({}): {} of {} made", label, e.what(),
                                      workers->workers_.size(), count);
            break;
        }
    }
    if (workers->workers_.empty()) {
        platform::Log::net().info("{}: no threads on this machine ({} cores); the link does the work itself",
                                  label, std::thread::hardware_concurrency());
        return nullptr;
    }
    return workers;
}

CipherWorkers::~CipherWorkers() {
    // The threads end first: nothing runs with the contexts or the key once they go.
    for (auto& worker : workers_) worker->queue.reset();
    platform::wipe(key_);
}

void CipherWorkers::post(Work work) {
    Worker* worker = workers_[next_].get();
    next_ = (next_ + 1) % workers_.size();
    worker->queue->async([worker, key = &key_, work = std::move(work)] { work(*key, worker->gcm); });
}

std::size_t CipherWorkers::countFor(unsigned hardwareThreads) {
    if (hardwareThreads >= 4) return 2;
    return hardwareThreads == 3 ? 1 : 0;
}

}  // namespace lumi::core
