#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumi::platform {

// Who made a server-side display object of ours (a mode, and through it an output it drives): a process
// on one boot of one machine. X objects outlive a crashed process; the owner's tag in their names lets the
// next host tell a dead host's leftovers from a live host's displays on the same server.
struct DisplayOwner {
    std::int64_t pid = 0;
    std::string boot;  // the first 8 hex digits of the kernel's boot id

    // This process.
    static DisplayOwner self();
    // "o<pid>.<boot>", e.g. "o4242.1f2e3d4c".
    std::string tag() const;
    // The owner whose tag starts `text` (up to the next '-'); none when there is no well-formed tag.
    static std::optional<DisplayOwner> parse(std::string_view text);
    // False only when the owner is known to be gone: same boot as this process and no such process, or
    // one that has exited and waits to be reaped.
    // An owner on another boot (a server shared with another machine) cannot be checked and counts as
    // running.
    bool mayBeRunning() const;

    bool operator==(const DisplayOwner&) const = default;
};

}  // namespace lumi::platform
