/*
 * Maps a codec to the platform's type through its four-character code, then asks the platform
 * about decoding but tests encoding by opening a real session.
 */
#include "core/video/codec_support.h"

#include <map>
#include <mutex>

#include "platform/codec/compression_session.h"
#include "platform/codec/decompression_session.h"

namespace lumi::core {

namespace {
platform::CodecType codecType(VideoCodec codec) {
    return static_cast<platform::CodecType>(fourCC(codec));
}
}  // namespace

bool CodecSupport::hardwareDecode(VideoCodec codec) {
    return platform::isHardwareDecodeSupported(codecType(codec));
}

bool CodecSupport::hardwareEncode(VideoCodec codec) {
    static std::mutex lock;
    static std::map<VideoCodec, bool> cache;
    // Held during session creation as well, so a query for one codec waits while another is being
    // tested.
    std::lock_guard guard(lock);
    if (auto found = cache.find(codec); found != cache.end()) return found->second;
    platform::EncoderSpecification hardwareOnly;
    hardwareOnly.requireHardwareAcceleratedVideoEncoder = true;
    auto session = platform::createCompressionSession(1280, 720, codecType(codec), hardwareOnly);
    bool answer = session.has_value() && *session != nullptr;
    // Only the answer is kept; the test session is closed at once.
    if (answer) (*session)->invalidate();
    cache[codec] = answer;
    return answer;
}

}  // namespace lumi::core
