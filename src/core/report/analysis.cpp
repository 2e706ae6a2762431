/*
 * Indexes a probe snapshot by source, whole second and metric, then answers the report's questions
 * from that index. The constructor does all the preparation: it drops items without a usable time,
 * merges ticks that share a second, and lists the sources. The queries are const; total() and
 * values() build on perSecond(), while the stream plan and the self-test phases are read from the
 * events directly.
 */
#include "core/report/analysis.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/report/report_text.h"

namespace lumi::core {

namespace {

// Beyond 2^53 doubles no longer hold every whole number, so such a time cannot name one second.
constexpr double largestSecond = 9007199254740992.0;

// Rounds down, so 12.9 belongs to second 12 and -0.5 to second -1. The bound also keeps the
// conversion to a 64-bit integer within range.
std::optional<Analysis::Second> wholeSecond(double t) {
    if (!std::isfinite(t)) return std::nullopt;
    const double second = std::floor(t);
    if (std::fabs(second) > largestSecond) return std::nullopt;
    return static_cast<Analysis::Second>(second);
}

bool finiteFigures(const Probe::Stats& figures) {
    return std::all_of(figures.begin(), figures.end(), [](double x) { return std::isfinite(x); });
}

double reading(const Probe::Stats& figures, Reading how) {
    switch (how) {
        case Reading::max:
            return figures[3];
        case Reading::mean:
            // A count of zero reads as a mean of 0 instead of dividing by it. For the figures {4,
            // 10, 1, 5} the sum is 10, the mean 2.5 and the maximum 5.
            return figures[0] > 0 ? figures[1] / figures[0] : 0;
        case Reading::sum:
            break;
    }
    return figures[1];
}

}  // namespace

Analysis::Analysis(Probe::Snapshot snap, std::string localName)
    : snap_(std::move(snap)), localName_(std::move(localName)) {
    // Must run before the indexing below, which dereferences wholeSecond() without testing it. The
    // order of the remaining items is kept.
    std::erase_if(snap_.events, [](const Probe::Event& e) { return !wholeSecond(e.t); });
    std::erase_if(snap_.ticks, [](const Probe::Tick& t) { return !wholeSecond(t.t); });

    for (const auto& tick : snap_.ticks) {
        const Second second = *wholeSecond(tick.t);
        auto sourceIt = seconds_.find(tick.src);
        if (sourceIt == seconds_.end()) sourceIt = seconds_.emplace(tick.src, Timeline{}).first;
        Figures& figures = sourceIt->second[second];
        for (const auto& [metric, stats] : tick.m) {
            if (!finiteFigures(stats)) continue;
            // The first tick of a second is stored as it is; later ones are folded in. Ticks at
            // 12.1 and 12.8 with {2, 10, 4, 6} and {1, 3, 3, 3} become {3, 13, 3, 6} for second
            // 12.
            auto [it, fresh] = figures.try_emplace(metric, stats);
            if (fresh) continue;
            Probe::Stats& merged = it->second;
            merged[0] += stats[0];
            merged[1] += stats[1];
            merged[2] = std::min(merged[2], stats[2]);
            merged[3] = std::max(merged[3], stats[3]);
        }
    }

    // The set removes duplicates and sorts. The local source is taken out and put in front, so it
    // is listed even when the snapshot holds nothing from it.
    std::set<std::string> others;
    for (const auto& [source, timeline] : seconds_) others.insert(source);
    for (const auto& e : snap_.events) others.insert(e.src);
    others.erase(std::string(Probe::localSource));
    sources_.emplace_back(Probe::localSource);
    sources_.insert(sources_.end(), others.begin(), others.end());
}

std::string Analysis::sourceLabel(std::string_view source) const {
    if (source == Probe::localSource) return ProbeReport::plainText(localName_) + " (cet ordinateur)";
    return ProbeReport::plainText(source);
}

const Analysis::Timeline* Analysis::timeline(std::string_view source) const {
    auto it = seconds_.find(source);
    return it == seconds_.end() ? nullptr : &it->second;
}

std::map<Analysis::Second, double> Analysis::perSecond(std::string_view source, std::string_view metric,
                                                       Reading how, std::optional<Span> range) const {
    std::map<Second, double> out;
    const Timeline* seconds = timeline(source);
    if (!seconds) return out;
    for (const auto& [second, figures] : *seconds) {
        // The range is tested against the start of the second, not the time of a tick: with a
        // range of 10.5 to 20, second 10 is left out and second 20 counts in full.
        if (range && !range->contains(static_cast<double>(second))) continue;
        auto it = figures.find(metric);
        if (it != figures.end()) out.emplace_hint(out.end(), second, reading(it->second, how));
    }
    return out;
}

double Analysis::total(std::string_view source, std::string_view metric) const {
    double sum = 0;
    for (const auto& [second, value] : perSecond(source, metric, Reading::sum)) sum += value;
    return sum;
}

std::vector<Analysis::Second> Analysis::activeSeconds(std::string_view source,
                                                      std::optional<Span> range) const {
    std::vector<Second> out;
    const Timeline* seconds = timeline(source);
    if (!seconds) return out;
    for (const auto& [second, figures] : *seconds) {
        if (range && !range->contains(static_cast<double>(second))) continue;
        double flow = 0;
        for (const char* metric : {"enc.out", "cap.ok", "r.frames"})
            if (auto it = figures.find(metric); it != figures.end()) flow += it->second[1];
        if (flow > 0) out.push_back(second);
    }
    return out;
}

// For a mean or a maximum the result can be shorter than `seconds`, so its positions must not be
// matched with those of the input.
std::vector<double> Analysis::values(std::string_view source, std::string_view metric,
                                     const std::vector<Second>& seconds, Reading how, double scale) const {
    const auto readings = perSecond(source, metric, how);
    std::vector<double> out;
    out.reserve(seconds.size());
    for (Second second : seconds) {
        auto it = readings.find(second);
        if (it != readings.end())
            out.push_back(it->second * scale);
        else if (how == Reading::sum)
            out.push_back(0 * scale);
    }
    return out;
}

const Probe::Event* Analysis::lastStreamPlan() const {
    // Searches from the back, so "last" means last in the snapshot's order. The pointer refers
    // into snap_ and must not outlive this object.
    for (auto it = snap_.events.rbegin(); it != snap_.events.rend(); ++it)
        if (it->src == Probe::localSource && it->cat == "stream" && it->name == "plan") return &*it;
    return nullptr;
}

std::vector<Analysis::Phase> Analysis::phases() const {
    std::vector<const Probe::Event*> selftest;
    for (const auto& e : snap_.events)
        if (e.src == Probe::localSource && e.cat == "selftest") selftest.push_back(&e);

    std::vector<Phase> out;
    for (std::size_t i = 0; i < selftest.size(); ++i) {
        const Probe::Event& e = *selftest[i];
        if (e.name != "phase") continue;
        // Any later local self-test event ends the phase, not only another "phase". With a start
        // at 10 and the next event at 15 the span is 10.5 to 15; with the next at 10.4 it would be
        // empty and is dropped below. Nothing here sorts, so the events must already be in time
        // order.
        Phase phase{"?", {e.t + 0.5, i + 1 < selftest.size() ? selftest[i + 1]->t : snap_.duration}};
        if (e.s)
            if (auto it = e.s->find("name"); it != e.s->end()) phase.name = it->second;
        if (phase.range.upper > phase.range.lower) out.push_back(std::move(phase));
    }
    return out;
}

}  // namespace lumi::core
