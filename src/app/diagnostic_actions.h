#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/diagnostic_texts.h"
#include "app/report_writer.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}
namespace lumi::ui {
class SelfTest;
}

namespace lumi::app {

// The program's diagnostic actions: run the self-test on a streamed display (its completion writes the
// report), write the report and tell the user where it is, copy the short summary, clear the probe.
// Thread: the GUI thread (the main queue).
class DiagnosticActions {
  public:
    struct Seams {
        // The displays host sessions stream now, as (receiver name, display id); empty without a host.
        std::function<std::vector<std::pair<std::string, std::uint32_t>>()> streamedDisplays;
        std::function<DiagnosticFacts()> facts;
        std::function<std::string()> computerName;
        // A modal message with one default button.
        std::function<void(const std::string& message, const std::string& informative)> alert;
        ReportWriter::Seams report;
    };

    static constexpr const char* noDisplayMessage = "Connectez d\u2019abord un \u00e9cran";
    static constexpr const char* noDisplayText =
        "L\u2019auto-test a besoin d\u2019un \u00e9cran Lumitravex connect\u00e9 (autre ordinateur ou iPad). "
        "Cliquez sur \u00ab\u00a0Utiliser comme \u00e9cran\u00a0\u00bb, attendez l\u2019image, puis relancez "
        "l\u2019auto-test.";

    DiagnosticActions(std::shared_ptr<platform::Queue> mainQueue, core::Probe& probe, ui::SelfTest& selfTest,
                      Seams seams);
    ~DiagnosticActions();
    DiagnosticActions(const DiagnosticActions&) = delete;
    DiagnosticActions& operator=(const DiagnosticActions&) = delete;

    void runSelfTest();
    void createReport();
    void copyDiagnostics();
    void resetProbe();

    // The alert after a report: what it says for the outcome.
    static std::pair<std::string, std::string> reportAlert(const ReportWriter::Outcome& outcome);

  private:
    std::shared_ptr<platform::Queue> mainQueue_;
    core::Probe& probe_;
    ui::SelfTest& selfTest_;
    Seams seams_;
    ReportWriter writer_;
    // The self-test's completion holds this weakly: a report after the actions are gone is not written.
    std::shared_ptr<DiagnosticActions*> self_;
};

}  // namespace lumi::app
