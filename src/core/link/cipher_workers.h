#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/link/message_cipher.h"
#include "platform/crypto/aes_gcm.h"

namespace lumi::core {

// Threads that seal or open the large frames of one direction of a link beside the link's own threads:
// one AES-GCM stream runs at about the speed of loopback TCP, so a single thread would bound the link.
// Each thread has a context of its own and shares a copy of the direction's key (wiped at the end). Work
// goes to the threads in turn; the owner takes the counters in wire order and puts the results back in
// that order.
//
// Any thread may post (one at a time: the owner's lock or queue). Where the process has cores to spare, a
// thread spins a moment after its work before it sleeps (platform::SpinBudget): while a stream runs the
// next frame usually comes sooner than a sleeping thread wakes up, and at rest they sleep. Destruction waits
// for the work under way and drops the rest; it must not run on one of the threads, so their work holds no
// reference to an owner.
class CipherWorkers {
  public:
    using Work = std::function<void(const SymmetricKey& key, platform::AesGcm& gcm)>;

    // Null when not one thread could be made (logged); then the owner does the work itself.
    static std::unique_ptr<CipherWorkers> make(const SymmetricKey& key, std::size_t count,
                                               const std::string& label);
    ~CipherWorkers();
    CipherWorkers(const CipherWorkers&) = delete;
    CipherWorkers& operator=(const CipherWorkers&) = delete;

    void post(Work work);

    // The threads worth having for a process allowed `cores` cores (its CPU affinity): none on two or
    // fewer, where the link's own threads already fill them and a hand-off only adds latency; one up to
    // seven; two from eight.
    static std::size_t countFor(unsigned cores);

  private:
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Work> work;  // mutex
        bool stopping = false;  // mutex
        std::atomic<std::size_t> waiting{0};
        platform::AesGcm gcm;
        std::thread thread;
    };
    static void run(Worker& worker, const SymmetricKey& key);
    explicit CipherWorkers(const SymmetricKey& key) : key_(key) {}

    SymmetricKey key_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::size_t next_ = 0;
};

}  // namespace lumi::core
