#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "core/probe/probe.h"

namespace lumi::core::test {

// One observation's figures: count 1, and the value as sum, minimum and maximum.
inline Probe::Stats once(double value) {
    return {1, value, value, value};
}

// Builds a snapshot item by item, in any order; `build` sorts it like the probe does.
struct SnapBuilder {
    Probe::Snapshot snap;

    SnapBuilder& tick(double t, std::string src, Probe::Metrics m) {
        snap.ticks.push_back({t, std::move(src), std::move(m)});
        return *this;
    }
    SnapBuilder& event(double t, std::string src, std::string cat, std::string name,
                       std::optional<Probe::Values> v = {}, std::optional<Probe::Texts> s = {}) {
        snap.events.push_back(
            {t, std::move(src), std::move(cat), std::move(name), std::move(v), std::move(s)});
        return *this;
    }
    // `seconds` whole local (or `src`) seconds from `from`, each with the same figures.
    SnapBuilder& steady(double from, int seconds, const Probe::Metrics& m, std::string src = "local") {
        for (int i = 0; i < seconds; ++i) tick(from + i, src, m);
        return *this;
    }
    SnapBuilder& duration(double d) {
        snap.duration = d;
        return *this;
    }
    Probe::Snapshot build() const {
        Probe::Snapshot out = snap;
        auto byTime = [](const auto& a, const auto& b) { return a.t < b.t; };
        std::stable_sort(out.events.begin(), out.events.end(), byTime);
        std::stable_sort(out.ticks.begin(), out.ticks.end(), byTime);
        return out;
    }
};

}  // namespace lumi::core::test
