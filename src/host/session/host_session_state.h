#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumi::host {

// What the user interface shows for one receiver's session.
struct HostSessionState {
    struct AwaitingApproval {
        std::string code;  // six digits, shown on both screens until the receiver's user answers
        bool operator==(const AwaitingApproval&) const = default;
    };
    struct Ended {
        std::optional<std::string> reason;  // French, for the user; none for a plain stop
        bool isError = false;
        bool operator==(const Ended&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Streaming {
        bool operator==(const Streaming&) const = default;
    };
    using Value = std::variant<AwaitingApproval, Ended, Connecting, Starting, Streaming>;

    Value value = Connecting{};

    bool isEnded() const { return std::holds_alternative<Ended>(value); }
    bool isStreaming() const { return std::holds_alternative<Streaming>(value); }
    // "connecting", "awaitingApproval", "starting", "streaming", "ended".
    std::string_view name() const;

    bool operator==(const HostSessionState&) const = default;
};

}  // namespace lumi::host
