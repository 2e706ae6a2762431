#pragma once

#include <QWidget>

#include "app/app_context.h"
#include "platform/fs/defaults.h"

namespace lumi::app {

// The windows' contents over the running roles, read through the context's models (which outlive the
// windows). Thread: the GUI thread.

// The main view, with the first-launch guide shown over it while UIState::showOnboarding is set
// ("onboardingDone" is written to `defaults`).
QWidget* makeMainView(const AppContext& context, platform::Defaults& defaults);
// The settings window's content.
QWidget* makeSettingsView(const AppContext& context);

}  // namespace lumi::app
