/*
 * Turns a wire error into one line of text, adding the detail only for the kinds that carry one:
 * the text for invalid, the number for a version or a length.
 */
#include "core/wire/wire_error.h"

#include <fmt/format.h>

namespace lumi::core {

std::string WireError::description() const {
    switch (kind_) {
        case Kind::invalid:
            return fmt::format("invalid(\"{}\")", text_);
        case Kind::unsupportedVersion:
            return fmt::format("unsupportedVersion({})", value_);
        case Kind::messageTooLarge:
            return fmt::format("messageTooLarge({})", value_);
        case Kind::truncated:
            return "truncated";
        case Kind::authenticationFailed:
            return "authenticationFailed";
    }
    return "invalid";
}

}  // namespace lumi::core
