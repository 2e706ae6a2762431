/*
 * Ties a display object to the process that made it, through a text tag built from pid and boot
 * id. tag() writes the text and parse() reads it back, accepting only the shape tag() produces.
 * mayBeRunning() then compares the parsed owner with self() and probes the pid only when both
 * share a boot, since a pid means nothing elsewhere.
 */
#include "platform/display/display_owner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace lumi::platform {

namespace {

// Skips the id's dashes while collecting digits; a missing or short id gives a fallback that still
// has the eight digits parse() requires.
std::string readBoot() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    std::string hex;
    for (char c : id) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) hex.push_back(c);
        if (hex.size() == 8) break;
    }
    return hex.size() == 8 ? hex : std::string("00000000");
}

// A process that has exited but that its parent has not reaped still answers kill(); /proc says it is
// a zombie (Z) or dead (X).
bool hasExited(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');  // the command name may hold spaces and parentheses
    // In "42 (a) b) S 1" the last ')' is followed by a space and then the state letter. An
    // unreadable line counts as not exited, so a doubtful owner is kept.
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

DisplayOwner DisplayOwner::self() {
    static const std::string boot = readBoot();
    return DisplayOwner{static_cast<std::int64_t>(::getpid()), boot};
}

std::string DisplayOwner::tag() const {
    return fmt::format("o{}.{}", pid, boot);
}

std::optional<DisplayOwner> DisplayOwner::parse(std::string_view text) {
    if (text.empty() || text.front() != 'o') return std::nullopt;
    text.remove_prefix(1);
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::int64_t pid = 0;
    const auto digits = text.substr(0, dot);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The end check refuses "12x", the error check refuses overflow, and the sign check refuses
    // "-5", which from_chars accepts.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    auto boot = text.substr(dot + 1);
    // "o4242.1f2e3d4c-7" leaves "1f2e3d4c"; without a '-', the whole remainder must be the boot
    // id.
    boot = boot.substr(0, boot.find('-'));
    if (boot.size() != 8) return std::nullopt;
    for (char c : boot)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return DisplayOwner{pid, std::string(boot)};
}

bool DisplayOwner::mayBeRunning() const {
    const DisplayOwner me = self();
    if (boot != me.boot) return true;
    if (pid == me.pid) return true;
    // Must precede the cast: a narrowed value could turn negative, which kill() takes as a process
    // group.
    if (pid > INT32_MAX) return false;
    const auto process = static_cast<pid_t>(pid);
    // Signal 0 delivers nothing and only tests existence; EPERM means the process exists but
    // belongs to another user.
    if (::kill(process, 0) != 0 && errno != EPERM) return false;
    return !hasExited(process);
}

}  // namespace lumi::platform
