#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/probe/probe.h"
#include "core/report/analysis.h"

// The French Markdown diagnostic report of one probe snapshot: a frame (title, context, duration and
// sources), the automatic diagnosis, then the seven sections. Pure; runs on the caller's thread.
namespace lumi::core::ProbeReport {

std::string markdown(const Probe::Snapshot& snap, std::string_view title,
                     const std::vector<std::string>& context, std::string_view localName);

// The verdict lines in order, without their leading "- ".
std::vector<std::string> diagnosis(const Analysis& analysis);

std::optional<std::string> inputSampleCheck(const Analysis& analysis);
std::optional<std::string> drawnPointerCheck(const Analysis& analysis);
std::optional<std::string> crossingSummary(const Analysis& analysis);

bool isAutomaticConnect(const Probe::Event& event);
bool isSessionEndFlag(const Probe::Event& event, std::string_view key);
bool isPermissionDenied(const Probe::Event& event);

}  // namespace lumi::core::ProbeReport
