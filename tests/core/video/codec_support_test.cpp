#include "core/video/codec_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumi::core {
namespace {

// Answers come from what the machine has: without a render node there is no hardware codec, and the
// encoder's cached answer stays the same on later calls.
TEST(CodecSupport, WithoutARenderNodeNothingIsHardware) {
    std::error_code ec;
    bool renderNode = false;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        renderNode |= entry.path().filename().string().rfind("renderD", 0) == 0;
    if (renderNode) GTEST_SKIP() << "this machine has a render node";
    for (VideoCodec codec : kAllVideoCodecs) {
        EXPECT_FALSE(CodecSupport::hardwareDecode(codec));
        EXPECT_FALSE(CodecSupport::hardwareEncode(codec));
        EXPECT_FALSE(CodecSupport::hardwareEncode(codec));
    }
}

}  // namespace
}  // namespace lumi::core
