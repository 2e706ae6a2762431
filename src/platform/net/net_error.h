#pragma once

#include <string>
#include <system_error>

namespace lumi::platform {

// An error reported by the connection layer: the system's error code (errno values, resolver errors).
struct NetError {
    std::error_code code;

    // The system's own wording, for "connection waiting: …" style log lines.
    std::string message() const { return code.message(); }
    // Plain textual form: the errno name and its wording, "ECONNRESET (Connection reset by peer)";
    // codes of other categories as "<category>:<value> (<wording>)".
    std::string description() const;

    static NetError fromErrno(int err) { return NetError{std::error_code(err, std::system_category())}; }
    // Folds asio's own system category into the standard one, so codes compare with std::errc.
    static NetError from(const std::error_code& code);
    bool operator==(const NetError&) const = default;
};

}  // namespace lumi::platform
