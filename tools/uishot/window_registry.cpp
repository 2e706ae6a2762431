/*
 * Keeps the builders in one map created on first use, so start-up registrations work in any file
 * order; a repeated name replaces the earlier builder.
 */
#include "window_registry.h"

namespace lumi::uishot {

namespace {

std::map<std::string, WindowBuilder>& registry() {
    static std::map<std::string, WindowBuilder> all;
    return all;
}

}  // namespace

bool registerWindow(const std::string& name, WindowBuilder builder) {
    registry()[name] = std::move(builder);
    return true;
}

const std::map<std::string, WindowBuilder>& windows() {
    return registry();
}

}  // namespace lumi::uishot
