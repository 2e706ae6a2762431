/*
 * Carries out the diagnostic commands on the main queue, reaching the machine through hooks, most
 * of which may be empty. A self-test leads into a report: its completion calls createReport, which
 * gathers the facts, has the writer produce the report, then shows an alert worded from the
 * outcome. The short summary takes a separate path, straight to the clipboard with no file and no
 * alert.
 */
#include "app/diagnostic_actions.h"

#include "core/probe/probe.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"
#include "ui/selftest/self_test.h"

namespace lumi::app {

namespace {

// The newline goes between lines and not after the last: {"a", "b"} gives "a\nb", and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

// writer_ is built from seams_.report, the member, because the parameter has been moved from by
// then. This relies on seams_ being declared before writer_.
DiagnosticActions::DiagnosticActions(std::shared_ptr<platform::Queue> mainQueue, core::Probe& probe,
                                     ui::SelfTest& selfTest, Seams seams)
    : mainQueue_(std::move(mainQueue)),
      probe_(probe),
      selfTest_(selfTest),
      seams_(std::move(seams)),
      writer_(probe, seams_.report),
      self_(std::make_shared<DiagnosticActions*>(this)) {}

DiagnosticActions::~DiagnosticActions() = default;

void DiagnosticActions::runSelfTest() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // A missing hook counts as no streamed display, so both cases end in the same alert.
    const auto displays = seams_.streamedDisplays ? seams_.streamedDisplays()
                                                  : std::vector<std::pair<std::string, std::uint32_t>>{};
    if (displays.empty()) {
        platform::Log::session().info("self-test: no streamed display");
        if (seams_.alert) seams_.alert(noDisplayMessage, noDisplayText);
        return;
    }
    // A second request during a test is dropped without a message. The display check comes first,
    // so a request made once no display is streamed still gets the alert.
    if (selfTest_.isRunning()) return;
    // Only the first streamed display is tested, even when several are. Both names refer into
    // displays, which lives until the function returns.
    const auto& [receiver, displayID] = displays.front();
    probe_.event("selftest", "target", std::nullopt, core::Probe::Texts{{"receiver", receiver}});
    selfTest_.run(displayID, [weak = std::weak_ptr<DiagnosticActions*>(self_)] {
        // self_ is the only lasting owner of the pointer, so the lock fails once this object is
        // destroyed and the completion then does nothing.
        if (auto self = weak.lock()) (*self)->createReport();
    });
}

std::pair<std::string, std::string> DiagnosticActions::reportAlert(const ReportWriter::Outcome& outcome) {
    // No folder at all (not even a temporary one): the file was not written, the text keeps its usual place.
    const std::string where =
        outcome.folder.desktop || outcome.folder.path.empty()
            ? "sur le Bureau"
            : "dans le dossier \u00ab\u00a0" + outcome.folder.path.string() + "\u00a0\u00bb";
    // The place is worded before this test because both messages use it: a Desktop folder gives
    // "sur le Bureau", another path is quoted in full.
    if (!outcome.files)
        return {"Rapport copi\u00e9",
                "Le fichier n\u2019a pas pu \u00eatre \u00e9crit " + where +
                    ", mais le rapport est copi\u00e9 : collez-le dans la conversation."};
    return {"Rapport de test cr\u00e9\u00e9",
            "\u00ab\u00a0" + outcome.files->markdown.filename().string() + "\u00a0\u00bb est " + where +
                " et son contenu est copi\u00e9 : collez-le dans la conversation, ou glissez-y le fichier."};
}

void DiagnosticActions::createReport() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const auto lines =
        seams_.facts ? DiagnosticTexts::reportContextLines(seams_.facts()) : std::vector<std::string>{};
    // The report is written even without facts or a computer name, with empty values in their
    // place. The alert comes after the write, since its text depends on the outcome.
    const auto outcome = writer_.write(lines, seams_.computerName ? seams_.computerName() : std::string());
    const auto [message, informative] = reportAlert(outcome);
    if (seams_.alert) seams_.alert(message, informative);
}

void DiagnosticActions::copyDiagnostics() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Without facts or a clipboard hook this returns before gathering anything.
    if (!seams_.facts || !seams_.report.setClipboard) return;
    seams_.report.setClipboard(join(DiagnosticTexts::summaryLines(seams_.facts())));
}

void DiagnosticActions::resetProbe() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    probe_.reset();
}

}  // namespace lumi::app
