// The receiver's decoder on a peer's frames: the input is a run of videoFrame payloads, each behind a
// 4-byte big-endian length, fed in order to one software decoder. A frame reported decoded delivered
// exactly one picture, of the size the keyframe's parameter sets declared; a frame reported dropped
// delivered none.
#include <cstddef>
#include <cstdint>

#include "core/video/video_decoder.h"
#include "fuzz_check.h"

using namespace lumi;
using namespace lumi::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Software only, so that runs repeat on any machine.
    auto decoder = VideoDecoder::make([](const auto& format, platform::DecoderSpecification spec) {
        spec.enableHardwareAcceleratedVideoDecoder = false;
        return platform::createDecompressionSession(format, spec);
    });
    int pictures = 0;
    decoder->onDecoded = [&](const VideoDecoder::Decoded& decoded) {
        ++pictures;
        FUZZ_CHECK(decoded.pixelBuffer != nullptr);
        const auto dimensions = decoder->dimensions();
        FUZZ_CHECK(dimensions.has_value());
        FUZZ_CHECK(decoded.pixelBuffer->width() == dimensions->width);
        FUZZ_CHECK(decoded.pixelBuffer->height() == dimensions->height);
    };
    ByteView rest(data, size);
    while (rest.size() >= 4) {
        const std::size_t length =
            std::size_t(rest[0]) << 24 | std::size_t(rest[1]) << 16 | std::size_t(rest[2]) << 8 | rest[3];
        rest = rest.subspan(4);
        if (length > rest.size()) break;
        auto frame = EncodedVideoFrame::parse(rest.first(length));
        rest = rest.subspan(length);
        if (!frame) continue;
        const int before = pictures;
        const bool decoded = decoder->decode(*frame, 0);
        FUZZ_CHECK(pictures - before == (decoded ? 1 : 0));
    }
    return 0;
}
