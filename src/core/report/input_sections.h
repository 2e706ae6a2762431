#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/report/analysis.h"

// The report's last four sections: mouse and keyboard, pointer, pointer crossing and the journal. Events
// are printed one per line inside code blocks; no lines means the section is left out.
namespace lumi::core::ProbeReport {

struct InputCounter {
    std::string_view metric;
    std::string_view label;
};

// The input counters of each source's line, in print order.
const std::vector<InputCounter>& inputCounters();

std::vector<std::string> inputSection(const Analysis& analysis);
std::vector<std::string> pointerSection(const Analysis& analysis);
std::vector<std::string> crossingSection(const Analysis& analysis);
std::vector<std::string> journalSection(const Analysis& analysis);

}  // namespace lumi::core::ProbeReport
