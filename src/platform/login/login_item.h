#pragma once

#include <filesystem>

#include <tl/expected.hpp>

namespace lumi::platform {

enum class LoginItemError {
    noExecutable,  // the program's own path is unknown
    unsafePath,    // the path cannot be written into a desktop entry (control characters)
    writeFailed,   // the folder or the file could not be written or removed
};

const char* describe(LoginItemError error);

// Whether the program opens when the user logs in. The state lives outside the program; the item keeps
// nothing in memory. Main thread.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // Turns the item on or off. A failure is logged here; the caller restores its switch from isEnabled().
    [[nodiscard]] virtual tl::expected<void, LoginItemError> setEnabled(bool on) = 0;
    // After the program moved: an item that is on starts `executable` from now on; an item that is off
    // stays off.
    [[nodiscard]] virtual tl::expected<void, LoginItemError> follow(
        const std::filesystem::path& executable) = 0;
};

}  // namespace lumi::platform
