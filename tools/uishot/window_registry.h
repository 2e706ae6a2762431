#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>
#include <nlohmann/json.hpp>

#include "core/shell/app_settings.h"
#include "core/shell/ui_state.h"
#include "platform/fs/defaults.h"
#include "ui/model/preview_models.h"

namespace lumi::uishot {

// What a window is built over: models fed from the demo data or a fixture (or left empty), and the
// application's settings and interface state on a private defaults file.
struct Scene {
    bool demo = false;
    // False when the fixture says "host": null: the windows are built without a host role.
    bool hasHost = true;
    // The fixture file's JSON, when --fixture was given; each window reads the keys it knows.
    std::optional<nlohmann::json> fixture;
    ui::PreviewHostModel& host;
    ui::PreviewReceiverModel& receiver;
    core::AppSettings& settings;
    core::UIState& ui;
    platform::Defaults& defaults;  // the private file the settings live in
};

// Builds one named window, ready to be shown; the caller keeps it alive until the PNG is taken.
using WindowBuilder = std::function<std::unique_ptr<QWidget>(Scene&)>;

// Each window's file registers itself at start-up: `const bool registered = registerWindow("name", …);`
bool registerWindow(const std::string& name, WindowBuilder builder);
const std::map<std::string, WindowBuilder>& windows();

}  // namespace lumi::uishot
