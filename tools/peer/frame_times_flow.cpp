// Per-picture latency records of a receiver, for the pair latency benchmark:
//     --role receiver ... --frame-times FILE
// appends one line per picture drawn (first draw only), all times on this machine's monotonic clock in ns:
//     frame=<n> capture=<ns> encodeUs=<us> received=<ns> decodeUs=<us> decoded=<ns> drawn=<ns>
// capture and encodeUs come from the host's video frame, so capture-to-drawn is only meaningful when the
// host runs on the same machine.
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "core/probe/frame_timeline.h"
#include "peer_tool.h"

namespace lumi::tools {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class FrameTimesFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {
            {"--frame-times", true, "receiver: write one latency line per picture drawn to FILE", "FILE"}};
    }
    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--frame-times") path_ = std::string(value);
        return std::nullopt;
    }
    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (path_.empty()) return std::nullopt;
        if (options.role != core::DeviceRole::receiver) return "--frame-times is a receiver flag";
        std::shared_ptr<std::FILE> file(std::fopen(path_.c_str(), "w"), FileCloser{});
        if (!file) return fmt::format("cannot write the frame times to {}", path_);
        // Line by line: the benchmark reads the file while the receiver runs and may stop it by signal.
        std::setvbuf(file.get(), nullptr, _IOLBF, 0);
        core::FrameTimeline::shared().setSink([file](const core::FrameTimeline::Times& t) {
            std::fputs(
                fmt::format("frame={} capture={} encodeUs={} received={} decodeUs={} decoded={} drawn={}\n",
                            t.frameNumber, t.captureNanos, t.encodeMicros, t.receivedNanos, t.decodeMicros,
                            t.decodedNanos, t.drawnNanos)
                    .c_str(),
                file.get());
        });
        return std::nullopt;
    }
    void atEnd(PeerTool&) override { core::FrameTimeline::shared().setSink(nullptr); }

  private:
    std::string path_;
};

const PeerToolExtensionRegistration registration{170, [] { return std::make_unique<FrameTimesFlow>(); }};

}  // namespace

}  // namespace lumi::tools
