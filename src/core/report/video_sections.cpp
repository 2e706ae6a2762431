/*
 * Turns the analysis of a recording into the Markdown lines of three report sections: measure
 * tables per source, a self-test table with a row per phase, and a timeline averaged over 5-second
 * buckets. The sections take the active seconds from Analysis, read per-second values and print
 * them through formatNumber, which shows a dash for NaN. The self-test and the timeline first
 * settle which source sent and which received, then fill the columns of an absent side with the
 * missing mark, so that rows keep the width of their header.
 */
#include "core/report/video_sections.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/report/report_text.h"

namespace lumi::core::ProbeReport {

namespace {

// The cells "a" and "b" give "| a | b |". Nothing is padded, so the caller must pass as many cells
// as the header has columns.
std::string joinRow(const std::vector<std::string>& cells) {
    return "| " + fmt::format("{}", fmt::join(cells, " | ")) + " |";
}

// An event may carry no number map at all, so the map is tested before the key; both cases give
// the fallback.
double numberOr(const Probe::Event& e, const char* key, double fallback) {
    if (!e.v) return fallback;
    auto it = e.v->find(key);
    return it == e.v->end() ? fallback : it->second;
}

// The pointer leads into the event's own map and is valid only while that event lives unchanged.
// Null covers a missing map and a missing key; a text that is present but empty gives a non-null
// pointer.
const std::string* textOf(const Probe::Event& e, const char* key) {
    if (!e.s) return nullptr;
    auto it = e.s->find(key);
    return it == e.s->end() ? nullptr : &it->second;
}

// Recorded text goes through plainText because it may come from a peer; the fallback is the
// caller's own and is used as it is.
std::string textOr(const Probe::Event& e, const char* key, std::string_view fallback) {
    const std::string* text = textOf(e, key);
    return text ? plainText(*text) : std::string(fallback);
}

// Missing numbers print as 0 and missing texts as "?", so a partial plan still gives a complete
// line.
std::string planLine(const Probe::Event& plan) {
    std::string line = "Dernier flux : " + textOr(plan, "codec", "?") + " " +
                       formatNumber(0, numberOr(plan, "w", 0)) + "\u00d7" +
                       formatNumber(0, numberOr(plan, "h", 0)) + " @ " +
                       formatNumber(0, numberOr(plan, "fps", 0));
    line += " i/s \u00b7 " + formatNumber(1, numberOr(plan, "mbps", 0)) + " Mb/s vis\u00e9s \u00b7 ";
    line += "profil " + textOr(plan, "profile", "?");
    // A non-null chosen proves that plan.s is set, which makes the dereference valid.
    if (const std::string* chosen = textOf(plan, "chosen")) line += profileLabel(*chosen, *plan.s);
    line += " \u00b7 lien " + textOr(plan, "link", "?");
    // The receiver's link is left out when empty as well as when missing, so no empty brackets are
    // printed.
    if (const std::string* rlink = textOf(plan, "rlink"); rlink && !rlink->empty())
        line += " (r\u00e9cepteur : " + plainText(*rlink) + ")";
    line += " \u00b7 encodeur ";
    // Here and in the two choices below, a flag is on only at exactly 1; a missing one reads as 0
    // and takes the second wording.
    line += numberOr(plan, "hw", 0) == 1 ? "mat\u00e9riel" : "logiciel";
    line += " \u00b7 curseur ";
    line +=
        numberOr(plan, "localCursor", 0) == 1 ? "dessin\u00e9 par le r\u00e9cepteur" : "dans la vid\u00e9o";
    line += " \u00b7 \u00e9cran ";
    line += numberOr(plan, "extended", 0) == 1 ? "\u00e9tendu" : "recopie";
    return line;
}

// Fraction 1 picks index n − 1 of the sorted values. NaN sorts last, so a single NaN makes the
// maximum NaN, printed as a dash.
double largest(const std::vector<double>& values) {
    return percentile(values, 1.0);
}

}  // namespace

const std::vector<VideoMeasure>& videoMeasures() {
    static const std::vector<VideoMeasure> measures = {
        {"cap.ok", "Captur\u00e9es (nouvelles) /s", Reading::sum, 1, 0},
        {"cap.idle", "Capture : inchang\u00e9es /s", Reading::sum, 1, 0},
        {"enc.in", "Envoy\u00e9es \u00e0 l\u2019encodeur /s", Reading::sum, 1, 0},
        {"enc.out", "Encod\u00e9es et envoy\u00e9es /s", Reading::sum, 1, 0},
        {"enc.skip.busy", "Retard\u00e9es : encodeur occup\u00e9 /s", Reading::sum, 1, 0},
        {"enc.skip.net", "Retard\u00e9es : file r\u00e9seau pleine /s", Reading::sum, 1, 0},
        {"enc.ms", "Encodage (ms)", Reading::mean, 1, 1},
        {"enc.kb", "Taille d\u2019image (Ko)", Reading::mean, 1, 1},
        {"net.kb", "D\u00e9bit envoy\u00e9 (Mb/s)", Reading::sum, 0.008, 1},
        {"net.pend", "En attente d\u2019envoi (Ko)", Reading::mean, 1, 1},
        {"net.rtt", "Aller-retour r\u00e9seau (ms)", Reading::mean, 1, 1},
        {"net.rtt.raw", "Aller-retour : pire de chaque seconde (ms)", Reading::max, 1, 1},
        {"net.rtt.base", "Aller-retour de base, 15 s (ms)", Reading::mean, 1, 1},
        {"net.qdelay", "File d\u2019attente du lien (ms)", Reading::mean, 1, 1},
        {"enc.skip.cong", "Retard\u00e9es : lien satur\u00e9 /s", Reading::sum, 1, 0},
        {"in.q.ms", "Attente avant injection (ms)", Reading::mean, 1, 1},
        {"abr.mbps", "D\u00e9bit vis\u00e9 (Mb/s)", Reading::mean, 1, 1},
        {"r.frames", "Re\u00e7ues /s", Reading::sum, 1, 0},
        {"r.kb", "D\u00e9bit re\u00e7u (Mb/s)", Reading::sum, 0.008, 1},
        {"r.dec.ok", "D\u00e9cod\u00e9es /s", Reading::sum, 1, 0},
        {"r.dec.ms", "D\u00e9codage (ms)", Reading::mean, 1, 1},
        {"r.draw", "Affich\u00e9es /s", Reading::sum, 1, 0},
        {"r.draw.skip", "Remplac\u00e9es avant affichage /s", Reading::sum, 1, 0},
        {"r.draw.wait", "Attente de l\u2019\u00e9cran (ms)", Reading::mean, 1, 1},
        {"r.cur.msg", "Messages pointeur re\u00e7us /s", Reading::sum, 1, 0},
        {"cur.msg", "Messages pointeur envoy\u00e9s /s", Reading::sum, 1, 0},
    };
    return measures;
}

// Adding the two totals lets a source qualify on captured frames alone, even when none was
// encoded, and the reverse.
std::optional<std::string> hostSource(const Analysis& analysis) {
    for (const auto& source : analysis.sources())
        if (analysis.total(source, "enc.out") + analysis.total(source, "cap.ok") > 0) return source;
    return {};
}

// Received frames are enough, whether or not they were decoded or drawn.
std::optional<std::string> receiverSource(const Analysis& analysis) {
    for (const auto& source : analysis.sources())
        if (analysis.total(source, "r.frames") > 0) return source;
    return std::nullopt;
}

// The heading is given even without a plan or an active source, so this section, unlike the other
// two, is never empty.
std::vector<std::string> videoSection(const Analysis& analysis) {
    std::vector<std::string> lines = {"## Vid\u00e9o", ""};
    if (const Probe::Event* plan = analysis.lastStreamPlan()) {
        lines.push_back(planLine(*plan));
        lines.emplace_back();
    }
    for (const auto& source : analysis.sources()) {
        const auto active = analysis.activeSeconds(source);
        if (active.empty()) continue;
        lines.push_back("**" + analysis.sourceLabel(source) + "** \u2014 " + std::to_string(active.size()) +
                        " s de flux");
        lines.emplace_back();
        lines.emplace_back("| Mesure | m\u00e9diane | 10 % | 90 % | max |");
        lines.emplace_back("|---|---:|---:|---:|---:|");
        for (const auto& measure : videoMeasures()) {
            // The factor is passed to values(), so the statistics below are already in the label's
            // unit. A row of zeros is dropped, and so is one without values, since all_of is true
            // for an empty list.
            const auto values =
                analysis.values(source, measure.metric, active, measure.reading, measure.factor);
            // NaN is not 0, so a row of NaN stays.
            if (std::all_of(values.begin(), values.end(), [](double v) { return v == 0; })) continue;
            const int d = measure.decimals;
            // With 60 values, the 10 % cell takes index 0.1 × 59 = 5.9, rounded to 6, and the 90 %
            // cell 53.1, rounded to 53. The figures are real samples, not interpolated ones.
            lines.push_back(
                joinRow({std::string(measure.label), formatNumber(d, median(values)),
                         formatNumber(d, percentile(values, 0.1)), formatNumber(d, percentile(values, 0.9)),
                         formatNumber(d, largest(values))}));
        }
        lines.emplace_back();
    }
    return lines;
}

// Each row has two cells for the phase, four for the sender and four for the receiver, matching
// the ten header columns. Without phases the section is left out.
std::vector<std::string> selfTestSection(const Analysis& analysis) {
    const auto phases = analysis.phases();
    if (phases.empty()) return {};
    const auto host = hostSource(analysis);
    const auto receiver = receiverSource(analysis);
    const std::string missing(missingMark);

    std::vector<std::string> lines = {
        "## Auto-test", "",
        "| Phase | dur\u00e9e | captur\u00e9es/s | envoy\u00e9es/s | Mb/s | RTT ms | re\u00e7ues/s | "
        "d\u00e9cod\u00e9es/s | affich\u00e9es/s | d\u00e9codage ms |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"};
    for (const auto& phase : phases) {
        // The duration is the width of the phase's range, so 10.0 to 22.5 prints as "12.5 s".
        std::vector<std::string> cells = {plainText(phase.name),
                                          formatNumber(1, phase.range.upper - phase.range.lower) + " s"};
        if (host) {
            // If the phase leaves no values to read, the median is NaN and the cell shows the same
            // dash as an absent source.
            const auto active = analysis.activeSeconds(*host, phase.range);
            cells.push_back(formatNumber(0, median(analysis.values(*host, "cap.ok", active, Reading::sum))));
            cells.push_back(formatNumber(0, median(analysis.values(*host, "enc.out", active, Reading::sum))));
            cells.push_back(
                formatNumber(1, median(analysis.values(*host, "net.kb", active, Reading::sum, 0.008))));
            cells.push_back(
                formatNumber(1, median(analysis.values(*host, "net.rtt", active, Reading::mean))));
        } else {
            cells.insert(cells.end(), 4, missing);
        }
        if (receiver) {
            // The receiver's active seconds are taken from its own source, as they can differ from
            // the sender's.
            const auto active = analysis.activeSeconds(*receiver, phase.range);
            cells.push_back(
                formatNumber(0, median(analysis.values(*receiver, "r.frames", active, Reading::sum))));
            cells.push_back(
                formatNumber(0, median(analysis.values(*receiver, "r.dec.ok", active, Reading::sum))));
            cells.push_back(
                formatNumber(0, median(analysis.values(*receiver, "r.draw", active, Reading::sum))));
            cells.push_back(
                formatNumber(1, median(analysis.values(*receiver, "r.dec.ms", active, Reading::mean))));
        } else {
            cells.insert(cells.end(), 4, missing);
        }
        lines.push_back(joinRow(cells));
    }
    lines.emplace_back();
    return lines;
}

namespace {

// One timeline column: fromHost picks the sending or the receiving source, and factor scales each
// second's reading before the bucket is averaged.
struct TimelineColumn {
    bool fromHost;
    std::string_view metric;
    Reading reading;
    double factor;
    int decimals;
};

// Cells are filled by position, so the order must follow the header in timelineSection, which
// names these twelve columns after "t".
const TimelineColumn timelineColumns[] = {
    {true, "cap.ok", Reading::sum, 1, 0},       {true, "cap.idle", Reading::sum, 1, 0},
    {true, "enc.out", Reading::sum, 1, 0},      {true, "enc.skip.busy", Reading::sum, 1, 0},
    {true, "enc.skip.net", Reading::sum, 1, 0}, {true, "net.kb", Reading::sum, 0.008, 1},
    {true, "net.pend", Reading::mean, 1, 0},    {true, "net.rtt", Reading::mean, 1, 0},
    {false, "r.frames", Reading::sum, 1, 0},    {false, "r.dec.ok", Reading::sum, 1, 0},
    {false, "r.draw", Reading::sum, 1, 0},      {false, "r.dec.ms", Reading::mean, 1, 1},
};

// At 5 s per bucket, 48 rows cover at most 240 s.
constexpr std::size_t timelineRows = 48;
// The section's title spells out 5 s and must change with this value.
constexpr Analysis::Second bucketSeconds = 5;

}  // namespace

std::vector<std::string> timelineSection(const Analysis& analysis) {
    const auto host = hostSource(analysis);
    const auto receiver = receiverSource(analysis);
    if (!host && !receiver) return {};

    // Integer division puts seconds 5 to 9 into bucket 1. The set keeps buckets sorted and unique,
    // so a bucket active on both sides gives one row, and a bucket without activity gives none.
    std::set<Analysis::Second> buckets;
    for (const auto* source : {&host, &receiver})
        if (*source)
            for (Analysis::Second second : analysis.activeSeconds(**source))
                buckets.insert(second / bucketSeconds);
    // Beyond 48 buckets the oldest are dropped, so the end of a long recording is what remains.
    if (buckets.empty()) return {};
    while (buckets.size() > timelineRows) buckets.erase(buckets.begin());

    // Each column's readings over the whole recording, read once.
    std::vector<std::map<Analysis::Second, double>> readings;
    // An absent source still adds an empty map, so that readings[c] keeps matching
    // timelineColumns[c].
    for (const auto& column : timelineColumns) {
        const auto& source = column.fromHost ? host : receiver;
        readings.push_back(source ? analysis.perSecond(*source, column.metric, column.reading)
                                  : std::map<Analysis::Second, double>{});
    }

    std::vector<std::string> lines = {"## Chronologie (moyennes par 5 s)", "",
                                      "| t | capt. | inchang\u00e9es | envoy\u00e9es | retard enc. | retard "
                                      "r\u00e9seau | Mb/s | attente Ko | RTT | "
                                      "re\u00e7ues | d\u00e9cod\u00e9es | affich\u00e9es | d\u00e9c. ms |",
                                      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"};
    for (Analysis::Second bucket : buckets) {
        // Bucket 13 starts at second 65 and is labelled "01:05.0".
        const Analysis::Second first = bucket * bucketSeconds;
        std::vector<std::string> cells = {clockText(static_cast<double>(first))};
        for (std::size_t c = 0; c < std::size(timelineColumns); ++c) {
            const auto& column = timelineColumns[c];
            if (!(column.fromHost ? host : receiver)) {
                cells.emplace_back(missingMark);
                continue;
            }
            // For a sum, a second without a reading counts as 0: four seconds at 60 and a gap give
            // 240 / 5 = 48. For a mean it is skipped, so 10 ms and 20 ms alone give 15 ms, because
            // no measurement is not a measurement of 0.
            double sum = 0;
            int counted = 0;
            for (Analysis::Second s = first; s < first + bucketSeconds; ++s) {
                auto it = readings[c].find(s);
                if (it != readings[c].end()) {
                    sum += it->second * column.factor;
                    ++counted;
                } else if (column.reading == Reading::sum) {
                    ++counted;
                }
            }
            // A mean column without readings has counted 0; NaN avoids the division and prints as
            // a dash.
            cells.push_back(formatNumber(column.decimals, counted ? sum / counted : std::nan("")));
        }
        lines.push_back(joinRow(cells));
    }
    lines.emplace_back();
    return lines;
}

}  // namespace lumi::core::ProbeReport
