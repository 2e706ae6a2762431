#pragma once

#include <string>

#include "core/wire/control_messages.h"

namespace lumi::tools {

// "input moveBy dx=<f> dy=<f> seq=<n>", "input <kind> code=<mac key code>" or "input <kind> x=<nx> y=<ny>".
std::string inputLine(const core::InputEvent& event);

}  // namespace lumi::tools
