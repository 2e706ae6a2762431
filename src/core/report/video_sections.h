#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/analysis.h"

// The report's video, self-test and timeline sections. Each gives its lines without line ends; no lines
// means the section is left out.
namespace lumi::core::ProbeReport {

struct VideoMeasure {
    std::string_view metric;
    std::string_view label;
    Reading reading;
    double factor;
    int decimals;
};

// The rows of every per-source video table, in print order.
const std::vector<VideoMeasure>& videoMeasures();

std::vector<std::string> videoSection(const Analysis& analysis);
std::vector<std::string> selfTestSection(const Analysis& analysis);
std::vector<std::string> timelineSection(const Analysis& analysis);

// The first source, in source order, that sent video (captured or encoded frames), and the first that
// received it.
std::optional<std::string> hostSource(const Analysis& analysis);
std::optional<std::string> receiverSource(const Analysis& analysis);

}  // namespace lumi::core::ProbeReport
