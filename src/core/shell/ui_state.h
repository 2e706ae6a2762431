#pragma once

#include <functional>

#include "platform/queue/published.h"

namespace lumi::core {

// Flags and hooks that let the windows ask the application shell for what they cannot do themselves.
// Created once by the application; main thread only. The two actions are replaced wholesale by
// assignment and do nothing until the shell installs its own, so a view may call them at any time.
struct UIState {
    static void nothing() {}

    // Set by the shell at launch when the onboarding was never completed; cleared by its last step.
    platform::Published<bool> showOnboarding{false};
    // True when the program runs from outside an Applications folder (always false in demonstration mode).
    platform::Published<bool> appOutsideApplications{false};
    std::function<void()> openSettings = nothing;
    std::function<void()> moveToApplications = nothing;
};

}  // namespace lumi::core
