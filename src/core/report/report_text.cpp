/*
 * Turns numbers, times, events and recorded texts into the wording the report prints, next to
 * small helpers for centiles, grouping and counting. Non-finite numbers come out as missingMark.
 * Texts placed in a line first pass through plainText, so eventLine gives one line per event
 * whatever was recorded. Results depend on the arguments alone.
 */
#include "core/report/report_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace lumi::core::ProbeReport {

namespace {

// Places NaN after every number. Plain < is not a valid order for std::sort once a NaN is present.
bool sortsBefore(double a, double b) {
    if (std::isnan(b)) return !std::isnan(a);
    return a < b;
}

// Whole numbers as text without a sign for zero; the caller passes a finite whole value.
std::string wholeText(double value) {
    // Adding 0.0 turns -0.0 into +0.0, which to_chars would otherwise print as -0.
    return formatNumber(0, value + 0.0);
}

}  // namespace

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end(), sortsBefore);
    const double last = static_cast<double>(values.size() - 1);
    // Picks an existing value instead of interpolating. Ten values at 0.9 give round(8.1) = 8, the
    // ninth smallest; four at 0.5 give round(1.5) = 2, the third.
    double index = std::round(fraction * last);
    if (!(index >= 0)) index = 0;  // also NaN
    if (index > last) index = last;
    return values[static_cast<std::size_t>(index)];
}

std::string formatNumber(int decimals, double value) {
    if (!std::isfinite(value)) return std::string(missingMark);
    // The upper bound keeps the text within the buffer: a sign, 309 digits, a point and 17
    // decimals make 328 characters.
    decimals = std::clamp(decimals, 0, 17);
    // The largest double has 309 integer digits.
    std::array<char, 340> buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc()) return std::string(missingMark);
    return std::string(buffer.data(), end);
}

std::string durationText(double seconds) {
    // Rounding comes first so that the seconds never show as 60: 119.6 becomes 120 and prints 2
    // min 0 s.
    const double n = std::round(seconds);
    if (!std::isfinite(n)) return std::string(missingMark);
    if (n < 60) return wholeText(n) + " s";
    const double minutes = std::floor(n / 60);
    return wholeText(minutes) + " min " + wholeText(n - 60 * minutes) + " s";
}

std::string clockText(double t) {
    if (!(t > 0)) t = 0;  // NaN too
    // Counting in whole tenths carries correctly: 59.96 becomes 600 tenths, or 01:00.0. Minutes
    // run on past 59, so 3725 prints 62:05.0.
    const double tenths = std::round(t * 10);
    if (!std::isfinite(tenths)) return std::string(missingMark);
    const double minutes = std::floor(tenths / 600);
    const double secondTenths = tenths - 600 * minutes;  // 0…599
    const double wholeSeconds = std::floor(secondTenths / 10);
    std::string text = wholeText(minutes);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return fmt::format("{}:{:0>2}.{}", text, wholeText(wholeSeconds),
                       wholeText(secondTenths - 10 * wholeSeconds));
}

std::string eventLine(const Probe::Event& event) {
    std::string line = clockText(event.t);
    line += " [";
    line += event.src == Probe::localSource ? std::string("cet ordinateur") : plainText(event.src);
    line += "] ";
    line += plainText(event.cat) + "." + plainText(event.name);
    if (event.s)
        for (const auto& [key, value] : *event.s) line += " " + plainText(key) + "=" + plainText(value);
    if (event.v)
        for (const auto& [key, value] : *event.v) {
            // Whole values below 1e9 print without decimals, others with three: 12 stays 12, and
            // 12.5 becomes 12.500.
            std::string number;
            if (!std::isfinite(value))
                number = missingMark;
            else if (std::floor(value) == value && std::fabs(value) < 1e9)
                number = wholeText(value);
            else
                number = formatNumber(3, value);
            line += " " + plainText(key) + "=" + number;
        }
    return line;
}

std::string profileLabel(std::string_view chosen, const Probe::Texts& planTexts) {
    // A plan without a profile gets the label too, since nothing shows that the choice is in
    // force.
    auto inForce = planTexts.find("profile");
    if (inForce != planTexts.end() && inForce->second == chosen) return {};
    return " (choisi : " + plainText(chosen) + ")";
}

std::map<std::string, std::vector<Probe::Event>> groupByReason(const std::vector<Probe::Event>& events) {
    std::map<std::string, std::vector<Probe::Event>> groups;
    for (const auto& e : events) {
        // Collects the events that carry no reason.
        std::string reason = "?";
        if (e.s)
            if (auto it = e.s->find("reason"); it != e.s->end()) reason = it->second;
        groups[reason].push_back(e);
    }
    return groups;
}

std::int64_t eventsWithResult(std::string_view result, const std::vector<Probe::Event>& events) {
    return std::count_if(events.begin(), events.end(), [&](const Probe::Event& e) {
        if (!e.s) return false;
        auto it = e.s->find("result");
        return it != e.s->end() && it->second == result;
    });
}

std::string plainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool afterBackquote = false;
    for (char c : text) {
        // Where char is signed, UTF-8 bytes above 0x7f would be negative and pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
            afterBackquote = false;
        } else if (c == '`') {
            // Only the first backquote of a run is kept: three come out as one backquote followed
            // by \x60\x60, so no fence can form.
            out += afterBackquote ? "\\x60" : "`";
            afterBackquote = true;
        } else {
            out += c;
            afterBackquote = false;
        }
    }
    return out;
}

}  // namespace lumi::core::ProbeReport
