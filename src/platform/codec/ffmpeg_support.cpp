/*
 * Connects FFmpeg to the program's logger, finds and opens a VAAPI device, and turns status codes
 * into text. A message passes the level check, then the limiter kept for its format string, and is
 * formatted only if admitted, so dropped messages cost little. The limiter table is shared by the
 * whole process and guarded by a mutex, because FFmpeg may log from several threads. Opening a
 * device installs the log callback first.
 */
#include "platform/codec/ffmpeg_support.h"

#include "platform/codec/codec_types.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include "platform/log/log.h"
#include "platform/log/log_limiter.h"
#include "platform/queue/clock.h"

namespace lumi::platform::ffmpeg {

namespace {
// One limiter per message of the library (its format string, a literal at each call site): a decoder fed
// junk repeats the same few complaints for every frame; each of them is said once a second with a count,
// and a different one still gets through at once.
LogLimiter& limiterFor(const char* format) {
    constexpr std::size_t kMostMessages = 256;  // beyond, the rare rest share one
    struct Limiters {
        std::mutex mutex;
        std::map<const char*, std::unique_ptr<LogLimiter>> byFormat;
        LogLimiter rest;
    };
    // Never destroyed: a codec thread may still log while the process exits.
    static auto* const all = new Limiters;
    // The lock covers only the lookup. The returned reference stays valid after it, since entries
    // are never erased and each limiter sits in its own heap allocation.
    std::lock_guard lock(all->mutex);
    if (auto it = all->byFormat.find(format); it != all->byFormat.end()) return *it->second;
    if (all->byFormat.size() >= kMostMessages) return all->rest;
    return *all->byFormat.emplace(format, std::make_unique<LogLimiter>()).first->second;
}

void logCallback(void* avcl, int level, const char* format, va_list args) {
    // FFmpeg's level numbers grow with verbosity, so this drops info, verbose and debug messages.
    if (level > AV_LOG_WARNING) return;
    const auto count = limiterFor(format).admit(monotonicNanos());
    if (!count) return;
    char line[1024];
    int prefix = 1;
    // The call cuts longer messages to fit the buffer. The prefix flag starts at 1 each time, so
    // each message is treated as the start of a line and names its FFmpeg context.
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    const auto severity = level <= AV_LOG_ERROR ? spdlog::level::warn : spdlog::level::debug;
    if (*count > 1)
        Log::video().log(severity, "ffmpeg: {} ({} times since the last such line)", text, *count);
    else
        Log::video().log(severity, "ffmpeg: {}", text);
}
}  // namespace

void routeLogsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

std::optional<std::string> renderNodePath() {
    std::error_code ec;
    std::vector<std::string> nodes;
    // With the error code argument, a missing /dev/dri gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0) nodes.push_back(entry.path().string());
    }
    if (nodes.empty()) return std::nullopt;
    // Directory order is unspecified; sorting makes the choice repeatable, with renderD128 before
    // renderD129.
    std::sort(nodes.begin(), nodes.end());
    return nodes.front();
}

BufferPtr openVaapiDevice() {
    auto node = renderNodePath();
    if (!node) return nullptr;
    routeLogsOnce();
    AVBufferRef* device = nullptr;
    int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node->c_str(), nullptr, 0);
    if (status < 0) {
        Log::video().info("VAAPI device {} unavailable: {}", *node, errorText(status));
        return nullptr;
    }
    return BufferPtr(device);
}

std::string errorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

}  // namespace lumi::platform::ffmpeg

namespace lumi::platform {

std::string CodecStatus::description() const {
    switch (kind) {
        case Kind::ok:
            return "ok";
        case Kind::propertyNotSupported:
            return "propertyNotSupported";
        case Kind::badParameter:
            return "badParameter";
        case Kind::invalidSession:
            return "invalidSession";
        case Kind::noHardware:
            return "noHardware";
        case Kind::badData:
            return "badData";
        case Kind::library:
            break;
    }
    // Reached only by the break for library errors, whose numeric code is kept beside FFmpeg's
    // text for it.
    return "library(" + std::to_string(libraryCode) + ": " + ffmpeg::errorText(libraryCode) + ")";
}

}  // namespace lumi::platform
