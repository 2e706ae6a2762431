/*
 * One snapshot of the probe and one reading of the clock feed a whole report, so its text, raw
 * data and file names agree. write goes through its seams in a fixed order and stops at the first
 * failure, returning the intended folder but no files. The clipboard and reveal seams may be empty
 * and writeFile has a default, but folder and localNow are called untested and must be set.
 */
#include "app/report_writer.h"

#include <system_error>

#include "app/diagnostic_texts.h"
#include "core/probe/probe.h"
#include "core/probe/probe_coding.h"
#include "core/report/probe_report.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"

namespace lumi::app {

namespace {

using platform::Log;

// Turns the platform's result into the seam's convention, where an empty optional means success.
// The byte view borrows the text without copying it.
std::optional<std::string> writeAtomically(const std::filesystem::path& file, const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto written = platform::writeFileAtomically(file, ByteView(bytes, text.size()));
    if (written) return std::nullopt;
    return written.error();
}

// symlink_status looks at the link itself, so a link to a missing target still counts as taken.
bool taken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

ReportWriter::ReportWriter(core::Probe& probe, Seams seams) : probe_(probe), seams_(std::move(seams)) {
    // Filled in once here, so write can call it without a test.
    if (!seams_.writeFile) seams_.writeFile = writeAtomically;
}

std::string ReportWriter::freeBaseName(const std::filesystem::path& folder, const std::string& base) {
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        // Both names must be free, so that the pair shares one base: a leftover raw file alone is
        // enough to move on from "base" to "base-2".
        if (!taken(folder / (candidate + markdownExtension)) && !taken(folder / (candidate + rawSuffix)))
            return candidate;
    }
}

ReportWriter::Outcome ReportWriter::write(const std::vector<std::string>& lines,
                                          const std::string& hostName) {
    const core::Probe::Snapshot snap = probe_.snapshot();
    const std::tm now = seams_.localNow();
    const std::string text =
        core::ProbeReport::markdown(snap, DiagnosticTexts::reportTitle(hostName, now), lines, hostName);
    // On the clipboard before any file: the user can paste it even when the files fail.
    if (seams_.setClipboard) seams_.setClipboard(text);

    Outcome outcome;
    // Stored before anything can fail, so that the caller can name the folder on each early
    // return.
    outcome.folder = seams_.folder();
    if (outcome.folder.path.empty()) {
        Log::session().warn("report: no folder to write it in");
        return outcome;
    }
    const std::string base = freeBaseName(outcome.folder.path, DiagnosticTexts::reportBaseName(now));
    Written files{outcome.folder.path / (base + markdownExtension), outcome.folder.path / (base + rawSuffix),
                  outcome.folder};
    if (auto error = seams_.writeFile(files.markdown, text)) {
        Log::session().warn("report: cannot write {}: {}", files.markdown.string(), *error);
        return outcome;
    }
    // The raw data of the very snapshot the report was made from, so the report tool rebuilds the same
    // text from it; the Markdown file stays when this one fails.
    if (auto error = seams_.writeFile(files.raw, core::ProbeCoding::jsonLines(snap))) {
        Log::session().warn("report: cannot write {}: {}", files.raw.string(), *error);
        return outcome;
    }
    Log::session().info("report: written to {}", files.markdown.string());
    if (seams_.reveal) seams_.reveal(files.markdown);
    // Set only after both writes succeeded. The move comes last because the log and reveal still
    // read the paths.
    outcome.files = std::move(files);
    return outcome;
}

}  // namespace lumi::app
