#include "platform/queue/spin_budget.h"

#include "platform/system/system_info.h"

namespace lumi::platform {

// On one or two cores a polling thread takes the core the next task needs: a wake-up is cheaper. From three
// the poll bridges the gap between two pieces of work and saves a wake-up each (tens of microseconds on a
// virtual machine, on every small message's way: measured on four cores, no polling made a lone 64-byte
// message take 60 % longer).
std::chrono::microseconds SpinBudget::forCores(unsigned cores) {
    if (cores <= 2) return std::chrono::microseconds(0);
    return std::chrono::microseconds(50);
}

std::chrono::microseconds SpinBudget::current() {
    static const auto spin = forCores(SystemInfo::usableCores());
    return spin;
}

}  // namespace lumi::platform
