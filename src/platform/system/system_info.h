#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumi::platform {

// Facts about this machine; nothing is cached.
struct SystemInfo {
    // DMI product name, trimmed; "Linux" when unreadable or empty.
    static std::string modelIdentifier();
    // The kernel release's first three numbers, "6.1.0" (always three parts).
    static std::string osVersion();
    // PRETTY_HOSTNAME from /etc/machine-info, else the host name.
    static std::string computerName();
    // Coarse device kind from a model text, for icons.
    static std::string deviceKind(std::string_view model);
    static std::uint64_t uptimeNanos();
    // The cores this process may run on: its CPU affinity (taskset, a container's cpuset), else the
    // online count; at least 1.
    static unsigned usableCores();

    // Pure helpers behind the above, for tests.
    static std::string osVersionFromRelease(std::string_view release);
    static std::string modelFromProductName(std::string_view productName);
};

}  // namespace lumi::platform
