/*
 * Renders whichever alternative a link error holds as text, and wraps a network error as an
 * optional link error.
 */
#include "core/link/link_error.h"

namespace lumi::core {

std::string describe(const LinkError& error) {
    // std::visit needs a call operator that accepts each alternative of LinkError.
    struct Visitor {
        std::string operator()(const WireError& e) const { return e.description(); }
        std::string operator()(const platform::NetError& e) const { return e.description(); }
        std::string operator()(const platform::CryptoError& e) const { return "crypto(" + e.message + ")"; }
    };
    return std::visit(Visitor{}, error);
}

std::optional<LinkError> networkError(const platform::NetError& error) {
    // The two in_place tags build the variant directly inside the optional.
    return std::optional<LinkError>(std::in_place, std::in_place_type<platform::NetError>, error);
}

}  // namespace lumi::core
