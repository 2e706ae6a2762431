/*
 * Checks the order and the results of writing a report: clipboard text first, then the markdown
 * file, then the raw file, then the reveal. The fixture fills a probe with one event and one
 * sample, fixes the local time, and hands the writer callbacks that log into a shared list, so a
 * test can compare whole sequences. Some tests replace the write callback to log or to fail, while
 * the others leave it unset and look at what lands on disk. File names come from the fixed time,
 * which makes them exact and lets a clash be provoked.
 */
#include "app/report_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/probe/probe.h"
#include "core/probe/probe_coding.h"
#include "core/report/probe_report.h"
#include "fakes/fake_app_folder.h"
#include "platform/queue/test_loop.h"

namespace lumi::app {
namespace {

// Binary mode keeps the bytes as written, so the result can be compared with the clipboard text. A
// path that can't be opened gives an empty string rather than an error.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ReportWriterTest : public ::testing::Test {
  protected:
    ReportWriterTest() : probe(&clock) {
        probe.event("selftest", "phase", std::nullopt, core::Probe::Texts{{"name", "mire"}});
        probe.sample("enc.ms", 4);
        // A std::tm counts years from 1900 and months from 0, so month 2 is March. Together the
        // fields give the stamp 2026-03-07-142509 used in the expected names.
        now.tm_year = 2026 - 1900;
        now.tm_mon = 2;
        now.tm_mday = 7;
        now.tm_hour = 14;
        now.tm_min = 25;
        now.tm_sec = 9;
    }
    // The callbacks capture the fixture and write into its members. writeFile is left unset, so a
    // test that wants to log or fail a write has to set it before building the writer.
    ReportWriter::Seams seams() {
        ReportWriter::Seams s;
        s.setClipboard = [this](const std::string& text) {
            order.push_back("clipboard");
            clipboard = text;
        };
        s.reveal = [this](const std::filesystem::path& file) {
            order.push_back("reveal " + file.filename().string());
        };
        s.folder = [this] { return ReportFolder{folder.path(), true}; };
        s.localNow = [this] { return now; };
        return s;
    }

    // Declared before the probe, which is given its address: the clock is thus built first and
    // destroyed last.
    platform::ManualClock clock;
    core::Probe probe;
    test::FakeAppFolder folder;
    std::tm now{};
    std::vector<std::string> order;
    std::string clipboard;
};

TEST_F(ReportWriterTest, WritesBothFilesAfterTheClipboardThenReveals) {
    ReportWriter::Seams s = seams();
    s.writeFile = [this](const std::filesystem::path& file, const std::string& text) {
        order.push_back("write " + file.filename().string());
        // The temporary stream closes at the end of this statement, so the text is flushed before
        // the callback reports success and the test reads the file back.
        std::ofstream(file, std::ios::binary) << text;
        return std::optional<std::string>();
    };
    ReportWriter writer(probe, s);
    const auto outcome = writer.write({"Version 1"}, "Poste");
    ASSERT_TRUE(outcome.files);
    // The full sequence is compared, so an extra or misplaced step fails too. The reveal names the
    // markdown file, not the raw one.
    const std::vector<std::string> expected = {"clipboard", "write Lumitravex-rapport-2026-03-07-142509.md",
                                               "write Lumitravex-rapport-2026-03-07-142509-brut.jsonl",
                                               "reveal Lumitravex-rapport-2026-03-07-142509.md"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(read(outcome.files->markdown), clipboard);
    EXPECT_TRUE(
        clipboard.starts_with("# Rapport Lumitravex \u2014 Poste \u2014 7 mars 2026 \u00e0 14:25:09\n\n- "
                              "Version 1\n"));

    // The raw file read back and given the same title, lines and duration makes the same report.
    const auto lines = core::ProbeCoding::readLines(read(outcome.files->raw));
    EXPECT_EQ(lines.skipped, 0u);
    core::Probe::Snapshot snap;
    snap.events = lines.events;
    snap.ticks = lines.ticks;
    // The duration is taken from the live probe, so this comparison holds only while nothing moves
    // the manual clock or adds to the probe after the write.
    snap.duration = probe.snapshot().duration;
    EXPECT_EQ(core::ProbeReport::markdown(
                  snap, "Rapport Lumitravex \u2014 Poste \u2014 7 mars 2026 \u00e0 14:25:09", {"Version 1"},
                  "Poste"),
              clipboard);
}

// The fixed time gives the three reports the same base name. The first keeps it plain and the
// count starts at 2 for the next one. In the raw name the number comes before "-brut", so both
// files of a report share one stem.
TEST_F(ReportWriterTest, ASecondReportInTheSameSecondGetsASuffix) {
    ReportWriter writer(probe, seams());
    const auto first = writer.write({}, "Poste");
    const auto second = writer.write({}, "Poste");
    const auto third = writer.write({}, "Poste");
    ASSERT_TRUE(first.files && second.files && third.files);
    EXPECT_EQ(first.files->markdown.filename(), "Lumitravex-rapport-2026-03-07-142509.md");
    EXPECT_EQ(second.files->markdown.filename(), "Lumitravex-rapport-2026-03-07-142509-2.md");
    EXPECT_EQ(second.files->raw.filename(), "Lumitravex-rapport-2026-03-07-142509-2-brut.jsonl");
    EXPECT_EQ(third.files->markdown.filename(), "Lumitravex-rapport-2026-03-07-142509-3.md");
    // An absent file would also read as empty, so this checks that the raw file exists as well as
    // that it has content.
    EXPECT_FALSE(read(first.files->raw).empty());
}

TEST_F(ReportWriterTest, AFailedWriteGivesNoFilesButKeepsTheClipboardAndTheMarkdown) {
    // The markdown file is written before the raw one. If the first write fails, neither file
    // exists; if the second fails, the markdown is already on disk and is left there.
    struct Case {
        const char* failing;  // the suffix whose write fails
        bool markdownStays;
    } cases[] = {{".md", false}, {"-brut.jsonl", true}};
    for (const auto& c : cases) {
        // A new folder for each case, so the existence check below can't see a file from another
        // case, and no name clash adds a suffix.
        test::FakeAppFolder here;
        clipboard.clear();
        order.clear();
        ReportWriter::Seams s = seams();
        s.folder = [&here] { return ReportFolder{here.path(), false}; };
        s.writeFile = [&c](const std::filesystem::path& file,
                           const std::string& text) -> std::optional<std::string> {
            // A returned string means failure and an empty optional means success. Returning
            // before the stream is opened leaves no file behind for the failing name.
            if (file.string().ends_with(c.failing)) return "disk full";
            std::ofstream(file, std::ios::binary) << text;
            return std::nullopt;
        };
        const auto outcome = ReportWriter(probe, s).write({}, "Poste");
        EXPECT_FALSE(outcome.files) << c.failing;
        EXPECT_EQ(outcome.folder.path, here.path());
        EXPECT_FALSE(clipboard.empty());
        // Only the clipboard step is logged: after a failed write nothing is revealed, even when
        // the markdown file stayed.
        EXPECT_EQ(order, std::vector<std::string>{"clipboard"}) << c.failing;
        EXPECT_EQ(std::filesystem::exists(here / "Lumitravex-rapport-2026-03-07-142509.md"), c.markdownStays);
    }
}

TEST_F(ReportWriterTest, AnUnwritableFolderWithTheRealWrite) {
    // A regular file where the folder should be: nothing can be created under it.
    std::ofstream(folder / "plain") << "x";
    ReportWriter::Seams s = seams();
    s.folder = [this] { return ReportFolder{folder / "plain", true}; };
    const auto outcome = ReportWriter(probe, s).write({}, "Poste");
    EXPECT_FALSE(outcome.files);
    EXPECT_FALSE(clipboard.empty());
    // A default-built folder must end the same way as an unwritable one: an outcome without files.
    s.folder = [] { return ReportFolder{}; };
    EXPECT_FALSE(ReportWriter(probe, s).write({}, "Poste").files);
}

}  // namespace
}  // namespace lumi::app
