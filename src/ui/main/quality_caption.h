#pragma once

#include <string>

#include "ui/model/host_model.h"

namespace lumi::ui {

// The quality bar's caption: in automatic mode, what the automatic choice gave for the streams that
// report an effective profile (in the order of the receivers); otherwise, and when no stream reports one,
// the chosen profile's own line.
std::string qualityCaption(const HostState& state);

}  // namespace lumi::ui
