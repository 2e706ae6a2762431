#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/probe/probe.h"

// The number, time and event-line forms shared by every line of the diagnostic report, and the small
// statistics over its values. Pure functions; any thread.
namespace lumi::core::ProbeReport {

// Printed for a value that is missing, NaN or infinite.
inline constexpr std::string_view missingMark = "\u2013";

// The value at the nearest rank (index fraction × (n − 1), halves away from zero) of the sorted values;
// NaN for an empty list. NaN values sort last.
double percentile(std::vector<double> values, double fraction);
inline double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// Fixed-point with `decimals` digits, rounded on the exact binary value like printf's "%.Nf", but always
// with a point whatever the process locale; "–" for NaN or infinity.
std::string formatNumber(int decimals, double value);

// "59 s", "1 min 0 s", "2 min 5 s": whole seconds, halves away from zero.
std::string durationText(double seconds);

// "mm:ss.t" of a time since the probe's origin, to the tenth (halves away from zero); 0 below 0.
std::string clockText(double t);

// One event as one line: time, [source], cat.name, then the texts and the numbers by key.
std::string eventLine(const Probe::Event& event);

// " (choisi : chosen)" when the plan's profile in force differs from the chosen one, else empty.
std::string profileLabel(std::string_view chosen, const Probe::Texts& planTexts);

// Events by their "reason" text ("?" when it is missing).
std::map<std::string, std::vector<Probe::Event>> groupByReason(const std::vector<Probe::Event>& events);
std::int64_t eventsWithResult(std::string_view result, const std::vector<Probe::Event>& events);

// A text from a recording (possibly a peer's) made safe to print on one report line: control characters
// become \xHH, and in a run of backquotes every one after the first becomes \x60, so the text can neither
// start a new line nor open or close a code span or fence.
std::string plainText(std::string_view text);

}  // namespace lumi::core::ProbeReport
