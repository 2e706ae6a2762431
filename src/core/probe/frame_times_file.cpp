/*
 * Connects the shared FrameTimeline to a text file by installing a sink that writes one line per
 * drawn picture, and disconnects it again.
 */
#include "core/probe/frame_times_file.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "core/probe/frame_timeline.h"

namespace lumi::core {

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);  // a shared_ptr calls its deleter on null too
    }
};
}  // namespace

std::optional<std::string> writeFrameTimesTo(const std::string& path) {
    std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "w"), FileCloser{});
    if (!file) return fmt::format("cannot write the frame times to {}", path);
    // Line buffering has to be set before the first write.
    std::setvbuf(file.get(), nullptr, _IOLBF, 0);
    // The sink owns the file through its captured shared_ptr. The file closes when the last copy
    // of the sink goes, which may be one still running in drawn() after stopFrameTimes returns.
    FrameTimeline::shared().setSink([file](const FrameTimeline::Times& t) {
        std::fputs(
            fmt::format("frame={} capture={} encodeUs={} received={} decodeUs={} decoded={} drawn={}\n",
                        t.frameNumber, t.captureNanos, t.encodeMicros, t.receivedNanos, t.decodeMicros,
                        t.decodedNanos, t.drawnNanos)
                .c_str(),
            file.get());
    });
    return std::nullopt;
}

void stopFrameTimes() {
    FrameTimeline::shared().setSink(nullptr);
}

}  // namespace lumi::core
