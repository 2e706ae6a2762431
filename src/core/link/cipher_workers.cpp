#include "core/link/cipher_workers.h"

#include <chrono>
#include <exception>
#include <thread>

#include <pthread.h>

#include "platform/crypto/wipe.h"
#include "platform/log/log.h"
#include "platform/queue/spin_budget.h"
#include "platform/system/system_info.h"

namespace lumi::core {

std::unique_ptr<CipherWorkers> CipherWorkers::make(const SymmetricKey& key, std::size_t count,
                                                   const std::string& label) {
    std::unique_ptr<CipherWorkers> workers(new CipherWorkers(key));
    for (std::size_t i = 0; i < count; ++i) {
        try {
            auto worker = std::make_unique<Worker>();
            Worker* w = worker.get();
            const SymmetricKey* key = &workers->key_;
            worker->thread = std::thread([w, key, label] {
                pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
                run(*w, *key);
            });
            workers->workers_.push_back(std::move(worker));
        } catch (const std::exception& e) {
            platform::Log::net().warn("no thread for {} ({}): {} of {} made", label, e.what(),
                                      workers->workers_.size(), count);
            break;
        }
    }
    if (workers->workers_.empty()) {
        platform::Log::net().info("{}: no threads on this machine ({} cores); the link does the work itself",
                                  label, platform::SystemInfo::usableCores());
        return nullptr;
    }
    return workers;
}

CipherWorkers::~CipherWorkers() {
    // The threads end first: nothing runs with the contexts or the key once they go.
    for (auto& worker : workers_) {
        {
            std::lock_guard lock(worker->mutex);
            worker->stopping = true;
        }
        worker->wake.notify_one();
        worker->thread.join();
    }
    platform::wipe(key_);
}

void CipherWorkers::post(Work work) {
    Worker* worker = workers_[next_].get();
    next_ = (next_ + 1) % workers_.size();
    {
        std::lock_guard lock(worker->mutex);
        worker->work.push_back(std::move(work));
    }
    worker->waiting.fetch_add(1);
    worker->wake.notify_one();
}

// A wake-up costs about as much as a frame's work (tens of microseconds on a virtual machine): where the
// process has cores to spare (SpinBudget), the thread looks for the next one for a moment before it sleeps.
void CipherWorkers::run(Worker& worker, const SymmetricKey& key) {
    static const auto kSpin = platform::SpinBudget::current();
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (worker.waiting.load() == 0 && std::chrono::steady_clock::now() < until) {
        }
        Work work;
        {
            std::unique_lock lock(worker.mutex);
            worker.wake.wait(lock, [&] { return worker.stopping || !worker.work.empty(); });
            if (worker.stopping) return;
            work = std::move(worker.work.front());
            worker.work.pop_front();
        }
        worker.waiting.fetch_sub(1);
        work(key, worker.gcm);
    }
}

// A link end streaming large frames keeps its sender and its writing (or reading) queue busy besides its
// cipher threads. One cipher thread takes the seal or the open off them; a second only pays where there are
// cores beyond the five or seven threads of two ends in one process: on four cores two sealing and two
// opening threads fought the rest of the channel for the cores (one of each moved a quarter more at 64 KiB).
std::size_t CipherWorkers::countFor(unsigned cores) {
    if (cores <= 2) return 0;
    return cores < 8 ? 1 : 2;
}

}  // namespace lumi::core
