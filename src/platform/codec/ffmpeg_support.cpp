#include "platform/codec/ffmpeg_support.h"

#include "platform/codec/codec_types.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include "platform/log/log.h"

namespace lumi::platform::ffmpeg {

namespace {
void logCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    if (level <= AV_LOG_ERROR)
        Log::video().warn("ffmpeg: {}", text);
    else
        Log::video().debug("ffmpeg: {}", text);
}
}  // namespace

void routeLogsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

std::optional<std::string> renderNodePath() {
    std::error_code ec;
    std::vector<std::string> nodes;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0) nodes.push_back(entry.path().string());
    }
    if (nodes.empty()) return std::nullopt;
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
    return "library(" + std::to_string(libraryCode) + ": " + ffmpeg::errorText(libraryCode) + ")";
}

}  // namespace lumi::platform
