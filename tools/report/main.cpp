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
#include <sstream>
#include <string>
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

struct Options {
    std::string in;
    std::optional<std::string> name;
    std::string title = "Rapport";
    std::vector<std::string> context;
    std::optional<double> duration;
};

int usageError(const std::string& text) {
    std::cerr << "lumitravex-report: " << text << "\n" << kUsage;
    return 2;
}

std::optional<double> parseSeconds(const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool haveIn = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> value;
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
            o.context.push_back(*value);
        } else {
            o.duration = parseSeconds(*value);
            if (!o.duration) return usageError("--duration wants a number of seconds, 0 or more: " + *value);
        }
    }
    if (!haveIn) return usageError("--in is required");

    std::error_code dirError;
    if (std::filesystem::is_directory(o.in, dirError)) {
        std::cerr << fmt::format("lumitravex-report: cannot read {}: it is a folder\n", o.in);
        return 2;
    }
    std::ifstream file(o.in, std::ios::binary);
    if (!file) {
        std::cerr << fmt::format("lumitravex-report: cannot open {}: {}\n", o.in, std::strerror(errno));
        return 2;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        std::cerr << fmt::format("lumitravex-report: cannot read {}\n", o.in);
        return 2;
    }

    const lumi::core::ProbeCoding::Lines read = lumi::core::ProbeCoding::readLines(content.str());
    if (read.skipped > 0)
        std::cerr << fmt::format("lumitravex-report: skipped {} unreadable line{}\n", read.skipped,
                                 read.skipped == 1 ? "" : "s");

    lumi::core::Probe::Snapshot snap;
    snap.events = read.events;
    snap.ticks = read.ticks;
    if (o.duration) {
        snap.duration = *o.duration;
    } else {
        double latest = 0;
        for (const auto& e : snap.events) latest = std::max(latest, e.t);
        for (const auto& t : snap.ticks) latest = std::max(latest, t.t);
        snap.duration = latest;
    }
    const std::string name = o.name ? *o.name : lumi::platform::SystemInfo::computerName();
    std::cout << lumi::core::ProbeReport::markdown(snap, o.title, o.context, name) << "\n";
    return std::cout.good() ? 0 : 1;
}
