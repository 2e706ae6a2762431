#pragma once

#include <chrono>

namespace lumi::platform {

// How long a thread that serves others (a serial queue while its tasks come in a stream, a cipher thread)
// polls for its next piece of work before it sleeps. The poll saves a wake-up (tens of microseconds on a
// virtual machine) when there are cores to spare; on a process allowed few cores the polling threads take
// the cores that the work itself needs, so they poll less, or not at all.
struct SpinBudget {
    // For a process allowed `cores` cores.
    static std::chrono::microseconds forCores(unsigned cores);
    // For this process, from the cores its CPU affinity allowed when first asked.
    static std::chrono::microseconds current();
};

}  // namespace lumi::platform
