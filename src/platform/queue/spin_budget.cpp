#include "platform/queue/spin_budget.h"

#include "platform/system/system_info.h"

namespace lumi::platform {

// A link end keeps three to four threads busy while it streams (the sender, its writing or reading queue,
// one or two cipher threads), and a channel's two ends in one process (the benchmark, a loopback session)
// five to seven. Up to four cores every cycle spent polling is one the work needed: a wake-up is cheaper.
// From eight cores there is a core to spare for each of them, and a poll long enough to bridge the gap
// between two large frames saves a wake-up each.
std::chrono::microseconds SpinBudget::forCores(unsigned cores) {
    if (cores <= 4) return std::chrono::microseconds(0);
    if (cores < 8) return std::chrono::microseconds(20);
    return std::chrono::microseconds(50);
}

std::chrono::microseconds SpinBudget::current() {
    static const auto spin = forCores(SystemInfo::usableCores());
    return spin;
}

}  // namespace lumi::platform
