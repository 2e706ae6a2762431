// lumitravex-report: turns a probe export (JSON lines: events, then ticks) into the French Markdown
// diagnostic report on standard output.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/probe/probe_coding.h"
#include "core/report/probe_report.h"
#include "platform/system/system_info.h"

namespace {

const char* kUsage =
    R"(usage: lumitravex-report --in FILE [--name NAME] [--title TITLE] [--context LINE]... [--duration S]
  --in FILE        a probe export in JSON lines (events, then ticks)
  --name NAME      this machine's name in the report (default: this computer's name)
  --title TITLE    the report's title (default "Rapport")
  --context LINE   a line under the title; may be repeated
  --duration S     the recorded duration in seconds (default: the latest time in the file)
Prints the report on standard output. Unreadable lines are skipped and counted on standard error.
Exit status 0 on success, 2 when the arguments are wrong or the file cannot be read.
)";

// What the command line asked for. The name and duration are optional so that main can tell an
// absent flag from a given one: --duration 0 stays 0 and is not replaced by the latest time in the
// file.
struct Options {
    std::string in;
    std::optional<std::string> name;
    std::string title = "Rapport";
    std::vector<std::string> context;
    std::optional<double> duration;
};

// Returns the status along with printing, so main can leave with a single return statement.
int usageError(const std::string& text) {
    std::cerr << "lumitravex-report: " << text << "\n" << kUsage;
    return 2;
}

// Longer than any recording the program can make (about three years), short enough to print.
constexpr double kMaxDuration = 1e8;
// A probe line is a few hundred bytes; a "line" this long is not a probe export (/dev/zero, a video).
constexpr std::size_t kMaxLine = 1 << 20;
// Days of recording; past it the file is not an export either (/dev/urandom).
constexpr std::size_t kMaxFile = std::size_t(1) << 30;

// Accepts the text only when the number fills it: "12.5" gives 12.5, while "12s" stops at the s
// and gives none. from_chars also reads "inf" and "nan", which is why the value must be finite as
// well.
std::optional<double> parseSeconds(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
        value > kMaxDuration)
        return std::nullopt;
    return value;
}

// Reads the whole file, refusing it at the first line longer than kMaxLine or past kMaxFile bytes.
std::optional<std::string> readBounded(std::istream& in, const std::string& path) {
    // Finished lines move into content, while line holds the one still being read, which may span
    // several chunks.
    std::string content;
    std::string line;
    char buffer[64 * 1024];
    // The last read usually comes up short and sets the fail state, so gcount decides whether
    // bytes are left to handle. A file of 100,000 bytes comes as 65,536, then 34,464, then
    // nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::string_view chunk(buffer, static_cast<std::size_t>(in.gcount()));
        std::size_t start = 0;
        while (start < chunk.size()) {
            const std::size_t nl = chunk.find('\n', start);
            // The newline stays with its line. For the chunk "ab\ncd", the first piece is "ab\n"
            // (stop is 3) and "cd" waits in line for the next chunk.
            const std::size_t stop = nl == std::string_view::npos ? chunk.size() : nl + 1;
            line.append(chunk.substr(start, stop - start));
            // Checked at each piece and not at the end of the line, so input without a newline is
            // refused after little more than 1 MiB instead of filling memory. The newline counts
            // towards the limit.
            if (line.size() > kMaxLine) {
                std::cerr << fmt::format(
                    "lumitravex-report: cannot read {}: a line is longer than {} bytes, so it is not a "
                    "probe export\n",
                    path, kMaxLine);
                return std::nullopt;
            }
            // The unfinished line counts too; a file of exactly kMaxFile bytes still passes.
            if (content.size() + line.size() > kMaxFile) {
                std::cerr << fmt::format(
                    "lumitravex-report: cannot read {}: it is larger than {} bytes, so it is not a probe "
                    "export\n",
                    path, kMaxFile);
                return std::nullopt;
            }
            if (nl != std::string_view::npos) {
                content += line;
                line.clear();
            }
            start = stop;
        }
    }
    // The end of the file also sets the fail state, so only bad() tells a real read error from a
    // normal end.
    if (in.bad()) {
        std::cerr << fmt::format("lumitravex-report: cannot read {}\n", path);
        return std::nullopt;
    }
    // Adds a last line that has no newline, which would otherwise be lost.
    return content + line;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool haveIn = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> value;
        // Splits at the first equals sign only: "--title=a=b" gives the value "a=b", and "--name="
        // gives an empty one. args[i] keeps the whole text for the error message.
        if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (flag != "--in" && flag != "--name" && flag != "--title" && flag != "--context" &&
            flag != "--duration")
            return usageError("unknown argument " + args[i]);
        // Only a flag without an equals sign takes the next argument, whatever that looks like.
        if (!value) {
            if (i + 1 >= args.size()) return usageError(flag + " needs a value");
            value = args[++i];
        }
        if (flag == "--in") {
            o.in = *value;
            haveIn = true;
        } else if (flag == "--name") {
            o.name = *value;
        } else if (flag == "--title") {
            o.title = *value;
        } else if (flag == "--context") {
            // Context lines add up in the order given; for the other flags the last one wins.
            o.context.push_back(*value);
        } else {
            o.duration = parseSeconds(*value);
            if (!o.duration)
                return usageError(fmt::format("--duration wants a number of seconds from 0 to {:.0f}: {}",
                                              kMaxDuration, *value));
        }
    }
    if (!haveIn) return usageError("--in is required");

    std::error_code dirError;
    // An input stream can open a folder on Linux and fail only when read, so folders are turned
    // away first. A missing path gives false here without throwing and is reported by the open
    // below.
    if (std::filesystem::is_directory(o.in, dirError)) {
        std::cerr << fmt::format("lumitravex-report: cannot read {}: it is a folder\n", o.in);
        return 2;
    }
    std::ifstream file(o.in, std::ios::binary);
    if (!file) {
        std::cerr << fmt::format("lumitravex-report: cannot open {}: {}\n", o.in, std::strerror(errno));
        return 2;
    }
    const auto content = readBounded(file, o.in);
    if (!content) return 2;

    const lumi::core::ProbeCoding::Lines read = lumi::core::ProbeCoding::readLines(*content);
    if (read.skipped > 0)
        std::cerr << fmt::format("lumitravex-report: skipped {} unreadable line{}\n", read.skipped,
                                 read.skipped == 1 ? "" : "s");

    lumi::core::Probe::Snapshot snap;
    snap.events = read.events;
    snap.ticks = read.ticks;
    if (o.duration) {
        snap.duration = *o.duration;
    } else {
        // Starts at 0, so a file without events or ticks gets a duration of 0. With events at 1.5
        // and 4 and a tick at 5, the duration is 5; the order of the entries does not matter.
        double latest = 0;
        for (const auto& e : snap.events) latest = std::max(latest, e.t);
        for (const auto& t : snap.ticks) latest = std::max(latest, t.t);
        snap.duration = latest;
    }
    const std::string name = o.name ? *o.name : lumi::platform::SystemInfo::computerName();
    std::cout << lumi::core::ProbeReport::markdown(snap, o.title, o.context, name) << "\n";
    // Status 1 means that writing the report failed, apart from the 2 for bad arguments or input.
    return std::cout.good() ? 0 : 1;
}
