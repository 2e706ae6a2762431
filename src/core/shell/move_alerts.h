#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumi::core {

// The two alerts of the move into Applications, shown by the application (modal message boxes) and
// answered by tests. Main thread.
class MoveAlerts {
  public:
    struct Question {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;        // the first one is the default
        std::optional<std::string> suppression;  // the check box's title, when it is shown
    };
    struct Answer {
        std::size_t button = 0;  // index into `buttons`
        bool suppressed = false;
    };

    virtual ~MoveAlerts() = default;
    // Brings the application to the front and asks.
    virtual Answer ask(const Question& question) = 0;
    virtual void warn(const std::string& message, const std::string& informative) = 0;
};

}  // namespace lumi::core
