#include "app/diagnostic_actions.h"

#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "fakes/fake_app_folder.h"
#include "platform/queue/test_loop.h"
#include "ui/selftest/self_test.h"

namespace lumi::app {
namespace {

using namespace std::chrono_literals;

// A stage where display 5 exists and nothing is drawn.
class QuietStage final : public ui::SelfTestStage {
  public:
    // Display 5 is the one the tests stream first. Any other id has no bounds, so a self-test
    // aimed at display 6 would find nothing to draw on.
    std::optional<ui::StageRect> displayBounds(std::uint32_t id) override {
        return id == 5 ? std::optional<ui::StageRect>(ui::StageRect{0, 0, 100, 100}) : std::nullopt;
    }
    std::optional<ui::StagePoint> pointer() override { return std::nullopt; }
    void warp(ui::StagePoint) override {}
    void showPattern(ui::StageRect, ui::StageRect) override {}
    void nextPatternFrame() override {}
    void hidePattern() override {}
};

class DiagnosticActionsTest : public ::testing::Test {
  protected:
    // The probe and the self-test share the loop's clock, so advancing the loop moves the time of
    // both. The seams capture this fixture and read its fields when called, which lets a test
    // change the streamed displays between two requests.
    DiagnosticActionsTest()
        : probe(&loop->clock()), selfTest(loop, loop->clock(), probe, std::make_unique<QuietStage>()) {
        DiagnosticActions::Seams s;
        s.streamedDisplays = [this] { return streamed; };
        s.facts = [] {
            DiagnosticFacts f;
            f.version = "0.1.0";
            return f;
        };
        s.computerName = [] { return std::string("Poste"); };
        s.alert = [this](const std::string& message, const std::string& informative) {
            alerts.emplace_back(message, informative);
        };
        s.report.setClipboard = [this](const std::string& text) { clipboard = text; };
        // The flag decides the wording of the alert: true gives "sur le Bureau", false names the
        // folder by its path.
        s.report.folder = [this] { return ReportFolder{folder.path(), true}; };
        // Fixes the date in the file names: tm_year counts from 1900, so 126 is 2026, and the
        // month left at 0 is January. The day starts at 1 and has to be set.
        s.report.localNow = [] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mday = 1;
            return t;
        };
        actions = std::make_unique<DiagnosticActions>(loop, probe, selfTest, std::move(s));
    }
    // A self-test started this way is still running on return, because its steps wait for time
    // that only advance supplies.
    void onLoop(const std::function<void()>& task) {
        loop->async(task);
        loop->runUntilIdle();
    }
    int count(const char* name) {
        int n = 0;
        for (const auto& e : probe.snapshot().events) n += e.cat == "selftest" && e.name == name;
        return n;
    }

    // Order matters from here down: the loop comes first because the probe and the self-test are
    // built from it, and the actions come last so that they are destroyed before what they refer
    // to.
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>();
    core::Probe probe;
    ui::SelfTest selfTest;
    test::FakeAppFolder folder;
    std::vector<std::pair<std::string, std::uint32_t>> streamed;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::string clipboard;
    std::unique_ptr<DiagnosticActions> actions;
};

TEST_F(DiagnosticActionsTest, SelfTestOnTheFirstStreamedDisplayThenTheReport) {
    streamed = {{"Bureau", 5}, {"iPad", 6}};
    onLoop([this] { actions->runSelfTest(); });
    EXPECT_TRUE(selfTest.isRunning());
    bool named = false;
    // The event's text fields may be absent, so they are tested before the receiver's name is
    // read.
    for (const auto& e : probe.snapshot().events)
        named |= e.name == "target" && e.s && e.s->at("receiver") == "Bureau";
    EXPECT_TRUE(named);
    // While it runs, another request does nothing: no event, no alert.
    onLoop([this] { actions->runSelfTest(); });
    EXPECT_EQ(count("target"), 1);
    EXPECT_TRUE(alerts.empty());
    // Fifteen simulated seconds cover the whole self-test, and the report follows from its end
    // without another request.
    loop->advance(15s);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Rapport de test cr\u00e9\u00e9");
    EXPECT_EQ(alerts[0].second,
              "\u00ab\u00a0Lumitravex-rapport-2026-01-01-000000.md\u00a0\u00bb est sur le Bureau et son "
              "contenu est "
              "copi\u00e9 : "
              "collez-le dans la conversation, ou glissez-y le fichier.");
    EXPECT_NE(clipboard.find("## Auto-test"), std::string::npos);
    // The raw data goes to a second file with the same base name and the ending "-brut.jsonl".
    EXPECT_TRUE(std::filesystem::exists(folder / "Lumitravex-rapport-2026-01-01-000000-brut.jsonl"));
}

TEST_F(DiagnosticActionsTest, WithoutAStreamedDisplayTheAlertEvenWhileARunGoesOn) {
    onLoop([this] { actions->runSelfTest(); });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Connectez d\u2019abord un \u00e9cran");
    EXPECT_FALSE(selfTest.isRunning());
    EXPECT_EQ(count("begin"), 0);

    streamed = {{"Bureau", 5}};
    onLoop([this] { actions->runSelfTest(); });
    // The display is looked for before the running self-test: with none streamed, the second
    // request adds an alert, making two, and leaves the run alone. With a display still streamed,
    // the same request would be silent, as in the test above.
    streamed.clear();
    onLoop([this] { actions->runSelfTest(); });
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_TRUE(selfTest.isRunning());
}

TEST_F(DiagnosticActionsTest, NoReportOnceTheActionsAreGone) {
    streamed = {{"Bureau", 5}};
    onLoop([this] { actions->runSelfTest(); });
    actions.reset();
    // The self-test belongs to the fixture and outlives the actions, so its end still comes within
    // these 16 seconds and must not call into the destroyed object.
    loop->advance(16s);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(DiagnosticActionsTest, ReportAlertNamesWhereTheFilesWent) {
    ReportWriter::Outcome temp;
    temp.folder = {"/tmp/lumitravex-rapports-x", false};
    temp.files = ReportWriter::Written{"/tmp/lumitravex-rapports-x/R.md",
                                       "/tmp/lumitravex-rapports-x/R-brut.jsonl", temp.folder};
    // The file is named without its path, since the folder already appears in the sentence.
    EXPECT_EQ(DiagnosticActions::reportAlert(temp).second,
              "\u00ab\u00a0R.md\u00a0\u00bb est dans le dossier "
              "\u00ab\u00a0/tmp/lumitravex-rapports-x\u00a0\u00bb et son contenu est "
              "copi\u00e9 : collez-le dans la conversation, ou glissez-y le fichier.");
    // An outcome without files means that writing failed. The alert then offers the copied text
    // alone.
    ReportWriter::Outcome failed;
    failed.folder = {"/home/u/Bureau", true};
    EXPECT_EQ(DiagnosticActions::reportAlert(failed),
              std::make_pair(
                  std::string("Rapport copi\u00e9"),
                  std::string(
                      "Le fichier n\u2019a pas pu \u00eatre \u00e9crit sur le Bureau, mais le "
                      "rapport est copi\u00e9 : collez-le dans la conversation.")));  // Not even a temporary
                                                                                      // folder: nothing to
                                                                                      // name, the text keeps
                                                                                      // its usual place.
    ReportWriter::Outcome nowhere;
    EXPECT_EQ(DiagnosticActions::reportAlert(nowhere), DiagnosticActions::reportAlert(failed));
}

TEST_F(DiagnosticActionsTest, SummaryOnTheClipboardAndResetEmptiesTheProbe) {
    onLoop([this] { actions->copyDiagnostics(); });
    EXPECT_TRUE(clipboard.starts_with("Lumitravex 0.1.0\n"));
    EXPECT_TRUE(alerts.empty());
    probe.event("app", "x");
    onLoop([this] { actions->resetProbe(); });
    // Searches for the event by name instead of expecting an empty list, so events recorded by the
    // reset itself would not fail the test.
    for (const auto& e : probe.snapshot().events) EXPECT_NE(e.name, "x");
}

}  // namespace
}  // namespace lumi::app
