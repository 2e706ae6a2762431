/*
 * Brings system error codes into one category and renders a code as text, by errno name where it
 * has one.
 */
#include "platform/net/net_error.h"

#include <cstring>

#include <fmt/format.h>
#include <asio/error.hpp>

namespace lumi::platform {

NetError NetError::from(const std::error_code& code) {
    if (code.category() == asio::error::get_system_category()) return fromErrno(code.value());
    return NetError{code};
}

std::string NetError::description() const {
    const auto& category = code.category();
    if (category == std::generic_category() || category == std::system_category()) {
        // The lookup gives null for a value that is no known errno; such a code falls through to
        // the category form.
        if (const char* name = strerrorname_np(code.value()))
            return fmt::format("{} ({})", name, code.message());
    }
    return fmt::format("{}:{} ({})", category.name(), code.value(), code.message());
}

}  // namespace lumi::platform
