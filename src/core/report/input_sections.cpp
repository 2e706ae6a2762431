/*
 * Builds the report's blocks on mouse and keyboard input, the pointer, edge crossings and the
 * general journal, as lists of Markdown lines. The sections share one path: lastEvents picks the
 * newest matching events from the snapshot, addEventLines prints them between two fences, and a
 * section with nothing to print returns an empty list. The input section also adds a line of
 * counter totals per source. Nothing is kept between calls except the constant counter table.
 */
#include "core/report/input_sections.h"

#include <fmt/format.h>

#include "core/report/report_text.h"

namespace lumi::core::ProbeReport {

namespace {

// Opens and closes the code blocks. Event texts go through plainText, which never leaves two
// backquotes side by side, so a recorded text can't close a block early.
constexpr std::string_view fence = "```";

// The last `limit` events that `keep` selects, oldest first.
template <class Keep>
std::vector<const Probe::Event*> lastEvents(const Analysis& analysis, std::size_t limit, Keep keep) {
    // Holds pointers to the snapshot's own events, not copies, so the result must not outlive the
    // snapshot.
    std::vector<const Probe::Event*> out;
    for (const auto& e : analysis.snap().events)
        if (keep(e)) out.push_back(&e);
    // The size check keeps the subtraction from reaching before begin(). With 15 matches and a
    // limit of 12, the first 3 go and the newest 12 stay in order.
    if (out.size() > limit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return out;
}

void addEventLines(std::vector<std::string>& lines, const std::vector<const Probe::Event*>& events) {
    for (const Probe::Event* e : events) lines.push_back(eventLine(*e));
}

}  // namespace

const std::vector<InputCounter>& inputCounters() {
    // Built once, on the first call, then shared by reference. The string_views point at literals,
    // so they stay valid for the whole run.
    static const std::vector<InputCounter> counters = {
        {"r.in.move", "D\u00e9placements envoy\u00e9s"},
        {"r.in.click", "Clics envoy\u00e9s"},
        {"r.in.scroll", "D\u00e9filements envoy\u00e9s"},
        {"r.in.key", "Touches envoy\u00e9es"},
        {"r.in.rel", "D\u00e9placements relatifs (passage d\u2019\u00e9cran)"},
        {"r.edge.push", "Pouss\u00e9es contre un bord"},
        {"r.edge.blocked", "Pouss\u00e9es sans passage possible"},
        {"in.recv", "Re\u00e7us par l\u2019h\u00f4te"},
        {"in.ok", "Inject\u00e9s"},
        {"in.rel", "Inject\u00e9s en relatif"},
        {"in.merge", "D\u00e9placements fusionn\u00e9s (h\u00f4te en retard)"},
        {"in.ptr.read", "Pointeur relu dans la file d\u2019injection (aucun \u00e9chantillon r\u00e9cent)"},
        {"in.untrusted", "Ignor\u00e9s : pas d\u2019Accessibilit\u00e9"},
        {"in.denied", "Ignor\u00e9s : contr\u00f4le d\u00e9sactiv\u00e9"},
    };
    return counters;
}

std::vector<std::string> inputSection(const Analysis& analysis) {
    std::vector<std::string> counterLines;
    for (const auto& source : analysis.sources()) {
        std::vector<std::string> parts;
        for (const auto& counter : inputCounters()) {
            const double total = analysis.total(source, counter.metric);
            if (total > 0) parts.push_back(std::string(counter.label) + " " + formatNumber(0, total));
        }
        // A source with no total above 0 gets no line at all.
        if (!parts.empty())
            counterLines.push_back("- " + analysis.sourceLabel(source) + " : " +
                                   fmt::format("{}", fmt::join(parts, " \u00b7 ")));
    }
    // The limit is shared by both event names and all sources: 10 samples followed by 5 injections
    // leave 7 samples and 5 injections.
    const auto samples = lastEvents(analysis, 12, [](const Probe::Event& e) {
        return e.cat == "input" && (e.name == "sample" || e.name == "inject");
    });
    if (counterLines.empty() && samples.empty()) return {};

    std::vector<std::string> lines = {"## Souris et clavier", ""};
    lines.insert(lines.end(), counterLines.begin(), counterLines.end());
    if (!samples.empty()) {
        // Without this blank line Markdown would read the sentence as part of the last bullet.
        lines.emplace_back();
        lines.emplace_back(
            "Derniers \u00e9chantillons (r\u00e9cepteur : point dans la vue \u2192 normalis\u00e9 ; "
            "h\u00f4te : "
            "normalis\u00e9 \u2192 point inject\u00e9) :");
        lines.emplace_back();
        lines.emplace_back(fence);
        addEventLines(lines, samples);
        lines.emplace_back(fence);
    }
    lines.emplace_back();
    return lines;
}

std::vector<std::string> pointerSection(const Analysis& analysis) {
    // Geometry has its own limit, so frequent draw events can't push it out. It is printed first,
    // so the block as a whole is not in time order.
    const auto geometry = lastEvents(
        analysis, 3, [](const Probe::Event& e) { return e.cat == "cursor" && e.name == "geometry"; });
    const auto drawing = lastEvents(analysis, 12, [](const Probe::Event& e) {
        return e.cat == "cursor" && (e.name == "draw" || e.name == "host");
    });
    if (geometry.empty() && drawing.empty()) return {};
    std::vector<std::string> lines = {"## Pointeur", "", std::string(fence)};
    addEventLines(lines, geometry);
    addEventLines(lines, drawing);
    lines.emplace_back(fence);
    lines.emplace_back();
    return lines;
}

std::vector<std::string> crossingSection(const Analysis& analysis) {
    const auto events = lastEvents(analysis, 60, [](const Probe::Event& e) { return e.cat == "crossing"; });
    if (events.empty()) return {};
    std::vector<std::string> lines = {
        "## Passage de la souris", "",
        "Chaque pouss\u00e9e contre un bord (`attempt` : result = crossed / held / unanswered, distance "
        "pouss\u00e9e en points, attente maximale), chaque pouss\u00e9e impossible (`blocked`, avec la "
        "raison) et "
        "l\u2019\u00e9tat annonc\u00e9 par l\u2019h\u00f4te (`announced`).",
        "", std::string(fence)};
    addEventLines(lines, events);
    lines.emplace_back(fence);
    lines.emplace_back();
    return lines;
}

std::vector<std::string> journalSection(const Analysis& analysis) {
    // Crossing events pass this filter too, so they appear here as well as in their own section.
    // The count in the title is taken after the limit.
    const auto events = lastEvents(
        analysis, 150, [](const Probe::Event& e) { return e.cat != "input" && e.cat != "cursor"; });
    if (events.empty()) return {};
    std::vector<std::string> lines = {
        "## Journal (" + std::to_string(events.size()) + " derniers \u00e9v\u00e9nements)", "",
        std::string(fence)};
    addEventLines(lines, events);
    // No blank line follows, since markdown() puts this section last.
    lines.emplace_back(fence);
    return lines;
}

}  // namespace lumi::core::ProbeReport
