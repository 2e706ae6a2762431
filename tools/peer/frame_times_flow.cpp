// Per-picture latency records of a receiver, for the pair latency benchmark:
//     --role receiver ... --frame-times FILE
// appends one line per picture drawn (first draw only; the format is core/probe/frame_times_file.h's).
// capture and encodeUs come from the host's video frame, so capture-to-drawn is only meaningful when the
// host runs on the same machine.
#include <memory>

#include "core/probe/frame_times_file.h"
#include "peer_tool.h"

namespace lumi::tools {

namespace {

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
        return core::writeFrameTimesTo(path_);
    }
    void atEnd(PeerTool&) override { core::stopFrameTimes(); }

  private:
    std::string path_;
};

const PeerToolExtensionRegistration frameTimesFlowRegistration{
    170, [] { return std::make_unique<FrameTimesFlow>(); }};

}  // namespace

}  // namespace lumi::tools
