#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/diagnostic_actions.h"
#include "platform/queue/queue.h"

namespace lumi::app {

// The diagnostic actions' seams on this desktop: facts read from the roles, Qt's screens and the system,
// the clipboard, modal message boxes, the file manager and the report folder. Thread: the GUI thread.
namespace SystemDiagnostics {

// The hardware encoders' answers, asked once off the GUI thread (the first check may open an encoder
// and take a while); none until they come.
class EncodeCheck {
  public:
    static std::shared_ptr<EncodeCheck> start();
    std::optional<bool> h264() const { return read(h264_); }
    std::optional<bool> hevc() const { return read(hevc_); }

  private:
    std::shared_ptr<platform::Queue> queue_;
    static std::optional<bool> read(const std::atomic<int>& v) {
        const int value = v.load();
        return value < 0 ? std::nullopt : std::optional<bool>(value == 1);
    }
    std::atomic<int> h264_{-1};
    std::atomic<int> hevc_{-1};
};

// `context` is asked at each action (the roles exist once the launch has made them).
DiagnosticActions::Seams seams(std::function<const AppContext*()> context,
                               std::shared_ptr<EncodeCheck> encode);

DiagnosticFacts facts(const AppContext& context, const EncodeCheck* encode);

// The launch event's texts: "0.1.0 (build 1a2b3c4)" and the signature line's word, as the report says them.
std::string launchVersion();
std::string launchSignature();

// The Desktop (XDG user folder) when it exists, else a private temporary folder made once per process.
ReportFolder reportFolder();
// Shows the file in the desktop's file manager (FileManager1 over the session bus), else opens its folder
// with the desktop's default handler; the path is passed as an argument, never through a shell.
void reveal(const std::filesystem::path& file);

// "x86_64 Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz": the architecture, then the first "model name" of
// /proc/cpuinfo when there is one.
std::string processorLabel(std::string_view machine, std::string_view cpuinfo);
// The version of `package` in dpkg's status file when it is installed; none otherwise.
std::optional<std::string> installedVersion(std::string_view status, std::string_view package);
// Whether dpkg's file list of a package names `path`.
bool listNames(std::string_view list, std::string_view path);

}  // namespace SystemDiagnostics

}  // namespace lumi::app
