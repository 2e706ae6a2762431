/*
 * Gathers facts about the machine from system files and calls, afresh on each call. The readers
 * fetch raw text and hand it to pure parsing functions, so the parsing can run without the
 * machine's own data. A source that can't be read leads to a fallback value, not an error.
 */
#include "platform/system/system_info.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/queue/clock.h"

namespace lumi::platform {

namespace {
std::string trim(std::string_view s) {
    auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(begin, end - begin + 1));
}

// A file that can't be opened leaves the line empty, which modelFromProductName turns into
// "Linux".
std::string readFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
}  // namespace

std::string SystemInfo::modelFromProductName(std::string_view productName) {
    auto model = trim(productName);
    return model.empty() ? "Linux" : model;
}

std::string SystemInfo::modelIdentifier() {
    return modelFromProductName(readFirstLine("/sys/class/dmi/id/product_name"));
}

std::string SystemInfo::osVersionFromRelease(std::string_view release) {
    // "6.1.0-18-amd64" → 6.1.0; "5.15" → 5.15.0; missing parts are 0.
    long parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos < release.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(release[pos]))) break;
        long value = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
            // Capped at each digit so a long run can't overflow: 1234567 becomes 999999, and
            // further digits are still consumed.
            value = std::min(value * 10 + (release[pos] - '0'), 999999L);
            ++pos;
        }
        parts[i] = value;
        // Only a dot leads on to another part: "6.1-rc3" stops at the dash and gives 6.1.0.
        if (pos < release.size() && release[pos] == '.')
            ++pos;
        else
            break;
    }
    std::ostringstream out;
    out << parts[0] << '.' << parts[1] << '.' << parts[2];
    return out.str();
}

std::string SystemInfo::osVersion() {
    utsname u{};
    if (uname(&u) != 0) return "0.0.0";
    return osVersionFromRelease(u.release);
}

std::string SystemInfo::computerName() {
    std::ifstream info("/etc/machine-info");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
        std::string value = trim(line.substr(16));
        // The size check keeps a lone quote from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    // The last byte is held back from gethostname, so the zeroed array stays terminated even if
    // the name is cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
    return "Linux";
}

std::string SystemInfo::deviceKind(std::string_view model) {
    std::string lower(model);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"ipad", "ipad"}, {"android", "android"}, {"windows", "windows"}, {"manual", "network"},
        {"imac", "imac"}, {"macbook", "macbook"}, {"macmini", "macmini"}, {"macpro", "macpro"},
    };
    // Matches prefixes only: "MacBookPro18,3" gives "macbook", while "Linux" matches none and
    // gives "mac".
    for (const auto& [prefix, kind] : table)
        if (lower.starts_with(prefix)) return std::string(kind);
    return "mac";
}

std::uint64_t SystemInfo::uptimeNanos() {
    return monotonicNanos();
}

unsigned SystemInfo::usableCores() {
    cpu_set_t usable;
    // The call fails if the kernel's CPU mask is larger than cpu_set_t; hardware_concurrency may
    // then return 0, hence the second floor of 1.
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(1, CPU_COUNT(&usable));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumi::platform
