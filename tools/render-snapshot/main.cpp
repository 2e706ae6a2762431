// lumitravex-render-snapshot: decodes an Annex B stream through the receiver's decoder and draws its last
// frame through the receiver's renderer into an offscreen framebuffer, letterboxed, written as PNG.
//   lumitravex-render-snapshot --frames <Annex B file> --size <WxH> --out <png>
// Exit codes: 0 written, 1 nothing to draw, no X server or the drawing failed, 2 usage or unreadable input.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "annex_b_frames.h"
#include "core/video/video_decoder.h"
#include "receiver/render/video_renderer.h"
#include "ui/video/offscreen_frame_drawer.h"

namespace {

constexpr const char* kUsage =
    "usage: lumitravex-render-snapshot --frames FILE --size WxH --out PNG\n"
    "Draws the last frame of an H.264 or HEVC Annex B stream through the receiver's renderer into a PNG.\n";

int usage(const char* why) {
    std::fprintf(stderr, "lumitravex-render-snapshot: %s\n%s", why, kUsage);
    return 2;
}

// The fourth conversion is there to catch trailing text: "640x480" fills three values and passes,
// "640x480p" fills four and is refused. An empty text fills none, so a missing --size is refused
// here too.
bool parseSize(const std::string& text, int& w, int& h) {
    char x = 0;
    char rest = 0;
    return std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 && (x == 'x' || x == 'X') && w > 0 &&
           h > 0 && w <= 16384 && h <= 16384;
}

}  // namespace

int main(int argc, char** argv) {
    std::string framesPath, sizeText, outPath;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (flag != "--frames" && flag != "--size" && flag != "--out")
            return usage(("unknown flag " + flag).c_str());
        if (i + 1 >= argc) return usage(("missing value after " + flag).c_str());
        // Steps over the value, so the loop goes on with the next flag. The value is taken as it
        // stands, even when it begins with two dashes.
        const std::string value = argv[++i];
        if (flag == "--frames") {
            framesPath = value;
        } else if (flag == "--size") {
            sizeText = value;
        } else {
            outPath = value;
        }
    }
    int width = 0, height = 0;
    if (framesPath.empty() || outPath.empty()) return usage("--frames and --out are required");
    if (!parseSize(sizeText, width, height)) return usage("--size needs WxH, each 1..16384");

    // Qt ends the process without a word of ours when it has no display to talk to.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Only the xcb platform, or an unset one, needs $DISPLAY here; QT_QPA_PLATFORM=offscreen goes
    // on without it.
    if ((platform.isEmpty() || platform.startsWith("xcb")) && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "lumitravex-render-snapshot: drawing needs an X server and $DISPLAY is not set "
                     "(scripts/with-x starts one)\n");
        return 1;
    }
    std::ifstream in(framesPath, std::ios::binary);
    if (!in) return usage(("cannot read " + framesPath).c_str());
    // The extra parentheses keep the compiler from reading this line as a function declaration.
    const lumi::Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto frames = lumi::tools::splitAnnexBFrames(stream);
    // This catches an unknown first unit. A stream with parameter sets but no slices gives an
    // empty list instead, passes here and ends below with "no frame decoded from 0".
    if (!frames) return usage("not an H.264 or HEVC Annex B stream");

    auto decoder = lumi::core::VideoDecoder::make();
    lumi::platform::PixelBufferRef last;
    // Each decoded picture replaces the one before, so the last to arrive is the one drawn.
    decoder->onDecoded = [&](const lumi::core::VideoDecoder::Decoded& d) { last = d.pixelBuffer; };
    // The result is dropped on purpose: a frame that fails does not stop the later ones, and the
    // run fails only if no picture came out at all.
    for (const auto& frame : *frames) (void)decoder->decode(frame, 0);
    if (!last) {
        std::fprintf(stderr, "lumitravex-render-snapshot: no frame decoded from %zu\n", frames->size());
        return 1;
    }

    QGuiApplication app(argc, argv);
    auto drawer = std::make_unique<lumi::ui::OffscreenFrameDrawer>();
    // Ownership moves to the renderer on the next line, so this plain pointer is the way to reach
    // the image afterwards. It must not be used once the renderer is gone.
    auto* target = drawer.get();
    auto renderer = lumi::receiver::VideoRenderer::make(std::move(drawer));
    renderer->resize(width, height, 1);
    renderer->enqueue(last);
    QImage picture;
    // The image is polled for, up to 1000 times with 10 ms between, so the wait ends after about
    // ten seconds. A null image means that nothing has been drawn yet.
    for (int i = 0; i < 1000 && picture.isNull(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        picture = target->lastImage();
    }
    if (picture.isNull() || !picture.save(QString::fromStdString(outPath), "PNG")) {
        std::fprintf(stderr, "lumitravex-render-snapshot: drawing failed\n");
        return 1;
    }
    const auto r = renderer->contentRect();
    // The picture's place is written as width, height and offsets: 800 by 450 at 0, 75 prints as
    // 800x450+0+75.
    std::printf("snapshot %dx%d picture=%gx%g+%g+%g frames=%zu\n", width, height, r.width, r.height, r.x, r.y,
                frames->size());
    return 0;
}
