#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/probe/probe.h"

namespace lumi::core {

// How a second's four figures (count, sum, minimum, maximum) are read: the sum (a rate), the mean, or the
// maximum.
enum class Reading { sum, mean, max };

// A span of seconds since the probe's origin; both bounds count as inside.
struct Span {
    double lower = 0;
    double upper = 0;
    bool contains(double second) const { return lower <= second && second <= upper; }
    bool operator==(const Span&) const = default;
};

// One probe snapshot indexed for the diagnostic report: per source, per whole second, per metric. Built
// once per report on the caller's thread and only read afterwards; holds no lock.
class Analysis {
  public:
    using Second = std::int64_t;

    struct Phase {
        std::string name;
        Span range;
        bool operator==(const Phase&) const = default;
    };

    // Items whose time is not finite (or too large to be a second) are left out: the probe never records
    // them, and they could not be placed on the time line.
    Analysis(Probe::Snapshot snap, std::string localName);

    const Probe::Snapshot& snap() const { return snap_; }
    const std::string& localName() const { return localName_; }
    // "local" first, then the other sources in text order.
    const std::vector<std::string>& sources() const { return sources_; }

    // How a source is named in report lines: this machine's name + " (cet ordinateur)" for "local".
    std::string sourceLabel(std::string_view source) const;

    std::map<Second, double> perSecond(std::string_view source, std::string_view metric, Reading reading,
                                       std::optional<Span> range = std::nullopt) const;
    double total(std::string_view source, std::string_view metric) const;
    // Seconds in which video flowed: "enc.out" + "cap.ok" + "r.frames" above 0; ascending.
    std::vector<Second> activeSeconds(std::string_view source,
                                      std::optional<Span> range = std::nullopt) const;
    // The readings at the given seconds, in their order, times `scale`. A sum counts a second without the
    // metric as 0; a mean or a maximum leaves it out.
    std::vector<double> values(std::string_view source, std::string_view metric,
                               const std::vector<Second>& seconds, Reading reading, double scale = 1) const;

    // The last local "stream"/"plan" event, or null.
    const Probe::Event* lastStreamPlan() const;
    // The self-test phases in time order: each runs from its "phase" event + 0.5 s to the next local
    // "selftest" event (or the snapshot's end), and exists only when that span is not empty.
    std::vector<Phase> phases() const;

  private:
    using Figures = std::map<std::string, Probe::Stats, std::less<>>;
    using Timeline = std::map<Second, Figures>;

    const Timeline* timeline(std::string_view source) const;

    Probe::Snapshot snap_;
    std::string localName_;
    std::map<std::string, Timeline, std::less<>> seconds_;
    std::vector<std::string> sources_;
};

}  // namespace lumi::core
