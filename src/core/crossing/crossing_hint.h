/*
 * Holds one reason for a failed crossing as a variant, made through the static functions and read
 * through id() and message().
 */
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/crossing/pointer_edge.h"

namespace lumi::core {

// Why the pointer did not cross to the other machine, with a stable identifier and a French message.
struct CrossingHint {
    struct NotOffered {
        // Selects both the identifier and the message.
        bool hostIsMac = true;
        bool operator==(const NotOffered&) const = default;
    };
    struct NoDisplay {
        // Empty when the pushed edge is not known; the message then names no direction.
        std::optional<PointerEdge::Side> side;
        bool operator==(const NoDisplay&) const = default;
    };
    struct NotFocused {
        bool operator==(const NotFocused&) const = default;
    };
    struct NoAnswer {
        bool operator==(const NoAnswer&) const = default;
    };
    using Value = std::variant<NotOffered, NoDisplay, NotFocused, NoAnswer>;

    // A default-made hint holds the first alternative, NotOffered with `hostIsMac` true.
    Value value;

    static CrossingHint notOffered(bool hostIsMac) { return {NotOffered{hostIsMac}}; }
    static CrossingHint noDisplay(std::optional<PointerEdge::Side> side) { return {NoDisplay{side}}; }
    static CrossingHint notFocused() { return {NotFocused{}}; }
    static CrossingHint noAnswer() { return {NoAnswer{}}; }

    std::string id() const;
    std::string message() const;

    // Compares the side too, so two hints can differ and still share an id().
    bool operator==(const CrossingHint&) const = default;
};

}  // namespace lumi::core
