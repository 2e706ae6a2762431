#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumi::core {
class Probe;
}

namespace lumi::app {

// Where the report files go: the user's Desktop when it exists, else a private temporary folder.
struct ReportFolder {
    std::filesystem::path path;
    bool desktop = false;
};

// Writes the diagnostic report: the Markdown text on the clipboard first (so it is there even when no
// file can be written), then the Markdown file and the raw JSON-lines file side by side, each written
// atomically, then the Markdown file shown in the file manager. Thread: the GUI thread.
class ReportWriter {
  public:
    struct Seams {
        std::function<void(const std::string& text)> setClipboard;
        std::function<void(const std::filesystem::path& file)> reveal;
        std::function<ReportFolder()> folder;
        // The local date and time that names and titles the report.
        std::function<std::tm()> localNow;
        // An atomic write; none on success, else the reason (English, for the log). Empty: the platform's
        // atomic write (mode 0600, never through a symbolic link).
        std::function<std::optional<std::string>(const std::filesystem::path& file, const std::string& text)>
            writeFile;
    };

    struct Written {
        std::filesystem::path markdown;
        std::filesystem::path raw;
        ReportFolder folder;
    };
    struct Outcome {
        std::optional<Written> files;  // none when a file could not be written
        ReportFolder folder;           // where they were meant to go
    };

    ReportWriter(core::Probe& probe, Seams seams);

    // The report of the probe as it is now, titled with `hostName` and the current date, with `lines`
    // under its title.
    Outcome write(const std::vector<std::string>& lines, const std::string& hostName);

    // `base` ("Lumitravex-rapport-<date>-<time>"), or with "-2", "-3"… when a report of the same second
    // is already in `folder`, so none is replaced.
    static std::string freeBaseName(const std::filesystem::path& folder, const std::string& base);
    static constexpr const char* markdownExtension = ".md";
    static constexpr const char* rawSuffix = "-brut.jsonl";

  private:
    core::Probe& probe_;
    Seams seams_;
};

}  // namespace lumi::app
