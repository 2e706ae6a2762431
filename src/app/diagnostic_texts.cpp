/*
 * Turns a DiagnosticFacts snapshot into French text: the report's header lines, the copied
 * summary, and the names and titles of a report. Nothing here reads the system; the caller gathers
 * the facts first and each function formats what it is given. reportContextLines and summaryLines
 * share the version, machine and network helpers, so both word those facts alike. Optional facts
 * print a placeholder or drop out with their part of the text, so a partly filled snapshot still
 * gives readable lines.
 */
#include "app/diagnostic_texts.h"

#include <charconv>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "core/stream/quality_profile_titles.h"
#include "ui/format/number_format.h"

namespace lumi::app::DiagnosticTexts {

namespace {

using ui::NumberFormat;

const char* word(bool on) {
    return on ? "oui" : "non";
}
// Differs from word only in the capitals of a refusal, which make a missing permission stand out
// in its line.
const char* permissionWord(bool granted) {
    return granted ? "oui" : "NON";
}
const char* capabilityWord(bool present) {
    return present ? "true" : "false";
}
// "?" means there is no answer, which is not the same as "false". The dereferenced value is a
// plain bool and picks the overload above, so this does not call itself.
const char* capabilityWord(std::optional<bool> present) {
    return present ? capabilityWord(*present) : "?";
}

std::string versionText(const DiagnosticFacts& facts) {
    return facts.version.empty() ? "dev" : facts.version;
}

// A whole number, truncated; "–" when it is not finite or too large.
std::string truncated(double value) {
    // The bound sits just under the int64 limit of about 9.22e18, beyond which the cast below
    // would be undefined. A value of 1919.8 passes and becomes 1919; -1.5 becomes -1.
    if (!std::isfinite(value) || std::fabs(value) > 9e18) return NumberFormat::notANumber;
    return NumberFormat::integer(static_cast<std::int64_t>(std::trunc(value)));
}

// The shortest text that reads back as the value, with at least one decimal: 2 → "2.0", 1.25 → "1.25".
std::string decimal(double value) {
    if (!std::isfinite(value)) return NumberFormat::notANumber;
    char buffer[64];
    // Without a precision argument to_chars picks the shortest round-trip form and ignores the
    // locale. It writes no terminating zero, so the text must be built from the two pointers.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return NumberFormat::notANumber;
    std::string text(buffer, end);
    // The search for "e" keeps exponent forms intact: 1e+20 stays as it is, where a blind suffix
    // would give "1e+20.0".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string f(double value, int decimals) {
    return NumberFormat::fixed(value, decimals);
}

}  // namespace

std::string machineLine(const DiagnosticFacts& facts) {
    return facts.model + " \u00b7 Linux " + facts.osVersion + " \u00b7 " + facts.processor;
}

std::string networkLine(const DiagnosticFacts& facts) {
    std::string line =
        "R\u00e9seau : " + std::string(core::displayName(facts.link)) + " " + facts.address.value_or("");
    // Tests whether a port is present, not its value, so a port of 0 would be printed too.
    if (facts.fallbackPort) line += " \u00b7 port " + std::to_string(*facts.fallbackPort);
    return line;
}

std::string screenDescription(const ScreenFacts& screen) {
    // The scale is truncated like the sizes: 1.5 shows as "@1x" here, while summaryLines keeps its
    // decimals.
    return screen.name + " " + truncated(screen.width) + "\u00d7" + truncated(screen.height) + " pt @" +
           truncated(screen.scale) + "x";
}

std::vector<std::string> reportContextLines(const DiagnosticFacts& facts) {
    std::vector<std::string> lines;
    lines.push_back("Lumitravex " + versionText(facts) + " (build " +
                    (facts.build.empty() ? "?" : facts.build) + ")");
    lines.push_back(machineLine(facts));
    lines.push_back("Signature : " + facts.signature + " \u00b7 " + facts.programPath);
    lines.push_back(networkLine(facts));
    // The separator goes before each screen but the first; with no screens the line is still added
    // and holds the label alone, so the line order stays fixed.
    std::string screens = "\u00c9crans : ";
    for (std::size_t i = 0; i < facts.screens.size(); ++i) {
        if (i > 0) screens += " ; ";
        screens += screenDescription(facts.screens[i]);
    }
    lines.push_back(screens);
    lines.push_back(std::string("Cet ordinateur comme \u00e9cran : ") + word(facts.receiverEnabled) +
                    " \u00b7 son clavier et sa souris pilotent l\u2019autre ordinateur : " +
                    word(facts.forwardsKeyboard));
    // Without a host role both lines are left out rather than filled with default settings.
    if (const auto& host = facts.host) {
        lines.push_back(
            "Ordinateur principal : profil " + std::string(core::title(host->profile)) +
            " \u00b7 curseur dessin\u00e9 par le r\u00e9cepteur : " + word(host->localCursor) +
            " \u00b7 reconnexion auto : " + word(host->autoConnect) +
            " \u00b7 contr\u00f4le depuis l\u2019autre \u00e9cran : " + word(host->allowsTouchControl));
        lines.push_back(std::string("Autorisations : Enregistrement de l\u2019\u00e9cran ") +
                        permissionWord(host->screenPermission) + " \u00b7 Accessibilit\u00e9 " +
                        permissionWord(host->accessibilityPermission));
    }
    return lines;
}

std::string sessionStateText(const host::HostSessionState& state) {
    using S = host::HostSessionState;
    // The visitor is compiled once per alternative, and if constexpr discards the branches that do
    // not match, since a branch may read a member other alternatives lack. The decay strips the
    // const reference, without which no is_same test would hold.
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, S::AwaitingApproval>) {
                return "awaitingApproval(" + value.code + ")";
            } else if constexpr (std::is_same_v<T, S::Ended>) {
                // An end without a reason and without an error reads "ended(reason: none, isError:
                // false)".
                return "ended(reason: " + value.reason.value_or("none") +
                       ", isError: " + (value.isError ? "true" : "false") + ")";
            } else if constexpr (std::is_same_v<T, S::Connecting>) {
                return "connecting";
            } else if constexpr (std::is_same_v<T, S::Starting>) {
                return "starting";
            } else {
                // Takes each alternative not named above: a new state added to the variant would
                // compile and print as "streaming" until it gets its own branch.
                return "streaming";
            }
        },
        state.value);
}

std::string sessionLine(const HostFacts& host, const std::string& id, const host::SessionInfo& info) {
    // Starts as the id, so a session whose receiver is not in the list still has a label.
    std::string name = id;
    for (const auto& [receiverID, receiverName] : host.receivers)
        if (receiverID == id) {
            name = receiverName;
            break;
        }
    // The state shows only while there are no statistics; once they exist, the figures take its
    // place.
    if (!info.stats) return "\u2192 " + name + " : " + sessionStateText(info.state);
    const auto& s = *info.stats;
    // Frame rates and the overall latency are whole numbers, bit rates and the other times have
    // one decimal. Around the slash stand the current bit rate, then the target.
    return "\u2192 " + name + " : " + f(s.fps, 0) + " i/s (re\u00e7u " + f(s.receiverFPS, 0) + ") \u00b7 " +
           f(s.bitrateMbps, 1) + "/" + f(s.targetMbps, 1) + " Mb/s \u00b7 RTT " + f(s.rttMs, 1) +
           " ms \u00b7 enc " + f(s.encodeMs, 1) + " ms \u00b7 d\u00e9c " + f(s.decodeMs, 1) + " ms \u00b7 ~" +
           f(s.latencyMs, 0) + " ms \u00b7 saut\u00e9es " + NumberFormat::integer(s.skippedFrames) +
           " \u00b7 " + s.codec + " " + s.resolution + " \u00b7 " + std::string(core::displayName(s.link));
}

std::vector<std::string> summaryLines(const DiagnosticFacts& facts) {
    std::vector<std::string> lines;
    lines.push_back("Lumitravex " + versionText(facts));
    lines.push_back(machineLine(facts));
    lines.push_back(networkLine(facts));
    const auto& screen = facts.mainScreen;
    // Pixel sizes come here, not the logical ones of screenDescription. The scale keeps its
    // decimals (1.25 gives "@1.25x"), but the refresh rate is truncated, so 59.94 reads "59 Hz".
    lines.push_back("\u00c9cran : " + NumberFormat::integer(screen.pixelWidth) + "\u00d7" +
                    NumberFormat::integer(screen.pixelHeight) + " @" + decimal(screen.scale) + "x " +
                    truncated(screen.refreshRate) + " Hz \u00b7 HW H.264 " +
                    capabilityWord(screen.hardwareDecodeH264) + " HEVC " +
                    capabilityWord(screen.hardwareDecodeHEVC));
    if (const auto& r = facts.receiving)
        lines.push_back("R\u00e9ception : " + f(r->fps, 0) + " i/s \u00b7 " + f(r->bitrateMbps, 1) +
                        " Mb/s \u00b7 d\u00e9codage " + f(r->decodeMs, 1) + " ms \u00b7 " + r->codec + " " +
                        r->resolution);
    if (const auto& host = facts.host) {
        lines.push_back(std::string("Encodage mat\u00e9riel H.264 ") +
                        capabilityWord(host->hardwareEncodeH264) + " HEVC " +
                        capabilityWord(host->hardwareEncodeHEVC) + " \u00b7 profil " +
                        std::string(core::title(host->profile)));
        // The sessions are in a std::map, so their lines come in the order of the ids, not of the
        // names shown.
        for (const auto& [id, info] : host->sessions) lines.push_back(sessionLine(*host, id, info));
    }
    return lines;
}

// std::tm counts years from 1900 and months from 0: tm_year 126 and tm_mon 2 give "2026-03". The
// zero padding makes the names sort by time. Two reports in one second get the same name, which
// ReportWriter::freeBaseName resolves.
std::string reportBaseName(const std::tm& local) {
    return fmt::format("Lumitravex-rapport-{:04}-{:02}-{:02}-{:02}{:02}{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string frenchDateTime(const std::tm& local) {
    // The abbreviated month names of French dates in their medium style.
    static const char* const months[] = {"janv.", "f\u00e9vr.", "mars",  "avr.", "mai",  "juin",
                                         "juil.", "ao\u00fbt",  "sept.", "oct.", "nov.", "d\u00e9c."};
    // Guards the array index: a month outside 0 to 11 falls back to the first name instead of
    // reading past the table. A tm_mon of 2 gives "mars".
    const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    return fmt::format("{} {} {} \u00e0 {:02}:{:02}:{:02}", local.tm_mday, months[month],
                       local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string reportTitle(const std::string& hostName, const std::tm& local) {
    return "Rapport Lumitravex \u2014 " + hostName + " \u2014 " + frenchDateTime(local);
}

std::string signingDescription(const Origin& origin) {
    if (!origin.package) return "non sign\u00e9";
    // The space belongs to the version, so a package without one leaves no trailing blank. The
    // parentheses are needed because + binds tighter than the conditional.
    return "paquet " + *origin.package + (origin.packageVersion ? " " + *origin.packageVersion : "");
}

}  // namespace lumi::app::DiagnosticTexts
