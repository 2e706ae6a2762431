#pragma once

#include "core/wire/video_codec.h"

namespace lumi::core {

// What this machine's codecs can do in hardware.
struct CodecSupport {
    // Asks the platform on every call (a VAAPI render node and a decoder that can use it).
    static bool hardwareDecode(VideoCodec codec);
    // The first call per codec tries to create a hardware-only 1280x720 encoder; later calls answer from a
    // process-wide cache, false answers included. Concurrent first calls run one test.
    static bool hardwareEncode(VideoCodec codec);
};

}  // namespace lumi::core
