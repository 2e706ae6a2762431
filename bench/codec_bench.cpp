// Encode and decode latency of the video path on a moving synthetic pattern (and, for the decoder's CPU
// against one bare thread, on a desktop-like picture).
//
// Encode: submission to VideoEncoder.encode until onEncoded delivers that frame (one frame in flight at a
// time, as the host runs it). Decode: one VideoDecoder.decode call, which returns with the picture
// delivered (the decoder's own I420 planes). Counters: p50_ms, p99_ms, fps (frames per wall-clock second),
// kB (mean frame size), cpu_ms (the process's CPU per frame, decoders only).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "../tests/support/codec_pattern.h"
#include "core/video/video_decoder.h"
#include "core/video/video_encoder.h"
#include "platform/codec/compression_session.h"
#include "platform/codec/decompression_session.h"
#include "platform/queue/clock.h"

namespace {

using lumi::core::EncodedVideoFrame;
using lumi::core::VideoCodec;
using lumi::core::VideoDecoder;
using lumi::core::VideoEncoder;
namespace platform = lumi::platform;

constexpr int kPatternFrames = 60;
constexpr int kFps = 60;

std::int64_t bitrateFor(int width) {
    return width >= 1920 ? 8'000'000 : 5'000'000;
}

// What the frames show. `drift` changes every pixel every frame (the worst case for the encoder); `desktop`
// is closer to a real screen: still windows with text on a wallpaper, a terminal that scrolls a line every
// fourth frame, an editor where a character is typed every third frame, a blinking caret and a moving
// pointer. Most of each frame is unchanged, as on a desktop, so per-frame overheads weigh more.
enum class Content { drift, desktop };

// A cheap integer hash for the desktop's glyphs.
std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

void fillLuma(platform::PixelBuffer& b, int x0, int y0, int w, int h, std::uint8_t value) {
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    w = std::min(w, b.width() - x0);
    h = std::min(h, b.height() - y0);
    for (int y = y0; y < y0 + h && w > 0; ++y)
        std::memset(b.planeData(0) + static_cast<std::ptrdiff_t>(y) * b.planeStride(0) + x0, value,
                    static_cast<std::size_t>(w));
}

void fillChroma(platform::PixelBuffer& b, int x0, int y0, int w, int h, std::uint8_t cb, std::uint8_t cr) {
    for (int y = std::max(0, y0 / 2); y < std::min(b.planeHeight(1), (y0 + h + 1) / 2); ++y) {
        std::uint8_t* row = b.planeData(1) + static_cast<std::ptrdiff_t>(y) * b.planeStride(1);
        for (int x = std::max(0, x0 / 2); x < std::min((b.width() + 1) / 2, (x0 + w + 1) / 2); ++x) {
            row[2 * x] = cb;
            row[2 * x + 1] = cr;
        }
    }
}

// One line of text: `chars` glyphs of 8x14 pixels (6x10 of them inked), each a pattern of the line's id.
void drawText(platform::PixelBuffer& b, int x0, int y0, std::uint32_t line, int chars, std::uint8_t ink) {
    for (int c = 0; c < chars; ++c) {
        const std::uint32_t glyph = mix(line, static_cast<std::uint32_t>(c));
        if (glyph % 7 == 0) continue;  // a space
        for (int gy = 0; gy < 10; ++gy) {
            const int y = y0 + 2 + gy;
            if (y < 0 || y >= b.height()) continue;
            std::uint8_t* row = b.planeData(0) + static_cast<std::ptrdiff_t>(y) * b.planeStride(0);
            const std::uint32_t bits = mix(glyph, static_cast<std::uint32_t>(gy));
            for (int gx = 0; gx < 6; ++gx) {
                const int x = x0 + c * 8 + 1 + gx;
                if (x >= 0 && x < b.width() && ((bits >> gx) & 1)) row[x] = ink;
            }
        }
    }
}

void drawDesktop(platform::PixelBuffer& b, int frame) {
    const int w = b.width(), h = b.height();
    for (int y = 0; y < h; ++y) fillLuma(b, 0, y, w, 1, static_cast<std::uint8_t>(40 + y * 40 / h));
    fillChroma(b, 0, 0, w, h, 150, 112);
    fillLuma(b, 0, 0, w, 28, 35);  // the panel
    fillChroma(b, 0, 0, w, 28, 128, 128);
    drawText(b, w - 200, 7, 7, 12, 220);
    // A terminal, its text scrolling a line every fourth frame.
    const int tx = w / 20, ty = h / 10, tw = w * 9 / 20, th = h * 6 / 10;
    fillLuma(b, tx, ty, tw, 24, 70);
    fillLuma(b, tx, ty + 24, tw, th - 24, 24);
    fillChroma(b, tx, ty, tw, th, 128, 128);
    const int rows = (th - 32) / 16, first = frame / 4;
    for (int r = 0; r < rows; ++r) {
        const auto line = static_cast<std::uint32_t>(first + r);
        drawText(b, tx + 8, ty + 30 + r * 16, line, 20 + static_cast<int>(mix(line, 99) % 60), 200);
    }
    // An editor: dark text on white, a character typed every third frame, a blinking caret.
    const int ex = w * 53 / 100, ey = h * 15 / 100, ew = w * 42 / 100, eh = h * 7 / 10;
    fillLuma(b, ex, ey, ew, 24, 90);
    fillLuma(b, ex, ey + 24, ew, eh - 24, 235);
    fillChroma(b, ex, ey, ew, eh, 128, 128);
    const int lines = (eh - 48) / 16;
    for (int r = 0; r < lines - 1; ++r)
        drawText(b, ex + 8, ey + 30 + r * 16, 1000u + r, 10 + static_cast<int>(mix(1000u + r, 5) % 70), 30);
    const int typed = 10 + frame / 3;
    const int lastY = ey + 30 + (lines - 1) * 16;
    drawText(b, ex + 8, lastY, 5000, typed, 30);
    if (frame % 30 < 15) fillLuma(b, ex + 8 + typed * 8, lastY + 1, 2, 13, 30);
    // The pointer: a white arrow with a dark edge, moving across the screen.
    const int px = w * 3 / 10 + (frame * 11) % (w * 4 / 10);
    const int py = h / 2 + static_cast<int>(100 * std::sin(frame / 10.0));
    for (int y = 0; y < 19; ++y) fillLuma(b, px, py + y, std::min(y, 12) + 1, 1, 16);
    for (int y = 1; y < 18; ++y) fillLuma(b, px + 1, py + y, std::min(y, 12) - 1, 1, 235);
}

std::vector<platform::PixelBufferRef> makePattern(int width, int height, Content content = Content::drift) {
    auto pool = platform::PixelBufferPool::make(width, height, 0);
    std::vector<platform::PixelBufferRef> frames;
    for (int i = 0; i < kPatternFrames; ++i) {
        frames.push_back(pool->create());
        if (content == Content::desktop)
            drawDesktop(*frames.back(), i);
        else
            lumi::test::fillMovingPattern(*frames.back(), i);
    }
    return frames;
}

void reportLatency(benchmark::State& state, std::vector<double> millis, double bytes) {
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    auto at = [&](double q) {
        return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(millis.size()), benchmark::Counter::kIsRate);
    state.counters["kB"] = bytes / static_cast<double>(millis.size()) / 1000.0;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

// User and system time of all the process's threads so far.
double processCpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Waits for each output before the next submission; measures what the wrapper and codec add together.
class EncodeRun {
  public:
    EncodeRun(VideoCodec codec, int width, int height, Content content = Content::drift)
        : frames_(makePattern(width, height, content)) {
        auto encoder = VideoEncoder::make({codec, width, height, kFps, bitrateFor(width)});
        if (!encoder) return;
        encoder_ = *encoder;
        encoder_->onEncoded = [this](const EncodedVideoFrame& frame) {
            std::uint64_t now = platform::monotonicNanos();
            std::lock_guard lock(mutex_);
            lastOutputNanos_ = now;
            lastBytes_ = frame.data.size();
            stream_.push_back(frame);
            ++outputs_;
            done_.notify_one();
        };
    }
    explicit operator bool() const { return encoder_ != nullptr; }

    // Encodes one frame; returns milliseconds from submission to output and its size.
    std::pair<double, std::size_t> encodeNext() {
        std::uint64_t expected;
        {
            std::lock_guard lock(mutex_);
            expected = outputs_ + 1;
        }
        std::uint64_t start = platform::monotonicNanos();
        encoder_->encode(frames_[static_cast<std::size_t>(index_ % kPatternFrames)], index_, start, false);
        ++index_;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return outputs_ >= expected; });
        return {static_cast<double>(lastOutputNanos_ - start) / 1e6, lastBytes_};
    }

    std::vector<EncodedVideoFrame> takeStream() {
        std::lock_guard lock(mutex_);
        return std::move(stream_);
    }

  private:
    std::vector<platform::PixelBufferRef> frames_;
    std::shared_ptr<VideoEncoder> encoder_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t outputs_ = 0;
    std::uint64_t lastOutputNanos_ = 0;
    std::size_t lastBytes_ = 0;
    std::vector<EncodedVideoFrame> stream_;
    std::int64_t index_ = 0;
};

void BM_Encode(benchmark::State& state, VideoCodec codec, int width, int height) {
    EncodeRun run(codec, width, height);
    if (!run) {
        state.SkipWithError("encoder creation failed");
        return;
    }
    for (int i = 0; i < 10; ++i) run.encodeNext();  // warm-up: the first keyframe and thread start-up
    std::vector<double> millis;
    double bytes = 0;
    for (auto _ : state) {
        auto [ms, size] = run.encodeNext();
        millis.push_back(ms);
        bytes += static_cast<double>(size);
    }
    reportLatency(state, std::move(millis), bytes);
}

void BM_Decode(benchmark::State& state, VideoCodec codec, int width, int height,
               Content content = Content::drift) {
    // A real stream first: one keyframe, then deltas.
    std::vector<EncodedVideoFrame> stream;
    {
        EncodeRun run(codec, width, height, content);
        if (!run) {
            state.SkipWithError("encoder creation failed");
            return;
        }
        for (int i = 0; i < 2 * kPatternFrames; ++i) run.encodeNext();
        stream = run.takeStream();
    }
    auto decoder = VideoDecoder::make();
    std::size_t pictures = 0;
    decoder->onDecoded = [&](const VideoDecoder::Decoded&) { ++pictures; };
    std::vector<double> millis;
    double bytes = 0;
    std::size_t next = 0;
    const double cpuBefore = processCpuMillis();
    for (auto _ : state) {
        const auto& frame = stream[next];
        next = (next + 1) % stream.size();  // back to the keyframe at the end
        std::uint64_t start = platform::monotonicNanos();
        bool ok = decoder->decode(frame, start);
        std::uint64_t end = platform::monotonicNanos();
        if (!ok) {
            state.SkipWithError("decode failed");
            return;
        }
        millis.push_back(static_cast<double>(end - start) / 1e6);
        bytes += static_cast<double>(frame.data.size());
    }
    if (pictures != millis.size()) state.SkipWithError("a frame gave no picture");
    // All of the process's threads (slice threads included): what a frame costs the machine, which
    // stays meaningful when the machine is loaded and wall-clock times are not.
    if (!millis.empty())
        state.counters["cpu_ms"] = (processCpuMillis() - cpuBefore) / static_cast<double>(millis.size());
    reportLatency(state, std::move(millis), bytes);
}

// The reference for the decoder: libavcodec alone on one thread (as `ffmpeg -threads 1`), fed the same
// stream as Annex B, receiving each picture and touching nothing else. Compare cpu_ms with BM_Decode's.
void BM_RawDecodeOneThread(benchmark::State& state, VideoCodec codec, int width, int height,
                           Content content = Content::drift) {
    std::vector<EncodedVideoFrame> stream;
    {
        EncodeRun run(codec, width, height, content);
        if (!run) {
            state.SkipWithError("encoder creation failed");
            return;
        }
        for (int i = 0; i < 2 * kPatternFrames; ++i) run.encodeNext();
        stream = run.takeStream();
    }
    std::vector<std::vector<std::uint8_t>> annexB;
    double slices = 0;
    for (const auto& frame : stream) {
        std::vector<std::uint8_t> bytes;
        auto unit = [&](const std::uint8_t* p, std::size_t n) {
            bytes.insert(bytes.end(), {0, 0, 0, 1});
            bytes.insert(bytes.end(), p, p + n);
        };
        for (const auto& set : frame.parameterSets) unit(set.data(), set.size());
        for (std::size_t at = 0; at + 4 <= frame.data.size();) {
            const std::size_t n = (std::size_t{frame.data[at]} << 24) |
                                  (std::size_t{frame.data[at + 1]} << 16) |
                                  (std::size_t{frame.data[at + 2]} << 8) | frame.data[at + 3];
            unit(frame.data.data() + at + 4, n);
            // H.264 slices (coded slice, IDR slice): how the encoder split the picture for slice threads.
            const int type = n > 0 ? frame.data[at + 4] & 0x1F : 0;
            if (codec == VideoCodec::h264 && (type == 1 || type == 5)) ++slices;
            at += 4 + n;
        }
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        annexB.push_back(std::move(bytes));
    }
    const AVCodec* decoder =
        avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    AVCodecContext* ctx = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!ctx) {
        state.SkipWithError("no decoder");
        return;
    }
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    if (avcodec_open2(ctx, decoder, nullptr) < 0 || !packet || !picture) {
        state.SkipWithError("decoder did not open");
    } else {
        std::vector<double> millis;
        std::size_t next = 0;
        const double cpuBefore = processCpuMillis();
        for (auto _ : state) {
            auto& bytes = annexB[next];
            next = (next + 1) % annexB.size();
            std::uint64_t start = platform::monotonicNanos();
            packet->data = bytes.data();
            packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            avcodec_send_packet(ctx, packet);
            const int got = avcodec_receive_frame(ctx, picture);
            av_frame_unref(picture);
            millis.push_back(static_cast<double>(platform::monotonicNanos() - start) / 1e6);
            if (got < 0) {
                state.SkipWithError("a frame gave no picture");
                break;
            }
        }
        if (!millis.empty())
            state.counters["cpu_ms"] = (processCpuMillis() - cpuBefore) / static_cast<double>(millis.size());
        reportLatency(state, std::move(millis), 0);
        if (codec == VideoCodec::h264) state.counters["slices"] = slices / static_cast<double>(stream.size());
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}

// The session alone at 1080p, with CABAC (what the encoder asks for) against CAVLC (x264 ultrafast's own
// choice): the price of the smaller frames.
void BM_H264Entropy(benchmark::State& state, platform::H264EntropyMode mode) {
    const int width = 1920, height = 1080;
    auto frames = makePattern(width, height);
    auto created = platform::createCompressionSession(width, height, platform::CodecType::h264, {});
    if (!created) {
        state.SkipWithError("session creation failed");
        return;
    }
    auto session = *created;
    using P = platform::CompressionProperty;
    session->setProperty(P::expectedFrameRate, std::int64_t{kFps});
    session->setProperty(P::maxKeyFrameIntervalDuration, std::int64_t{86400});
    session->setProperty(P::h264EntropyMode, mode);
    session->setProperty(P::prioritizeEncodingSpeedOverQuality, true);
    session->setProperty(P::averageBitRate, bitrateFor(width));
    session->setProperty(P::dataRateLimits, platform::DataRateLimit{bitrateFor(width) * 2.0 / 8.0, 1.0});
    std::mutex mutex;
    std::condition_variable done;
    std::size_t outputs = 0, lastSize = 0;
    std::vector<platform::SampleBuffer> samples;
    auto handler = [&](platform::CodecStatus, std::optional<platform::SampleBuffer> sample) {
        std::lock_guard lock(mutex);
        lastSize = sample ? sample->dataBuffer.size() : 0;
        if (sample) samples.push_back(std::move(*sample));
        ++outputs;
        done.notify_one();
    };
    std::int64_t index = 0;
    auto encodeOne = [&] {
        std::size_t expected = outputs + 1;
        std::uint64_t start = platform::monotonicNanos();
        session->encodeFrame(frames[static_cast<std::size_t>(index % kPatternFrames)], index, {}, handler);
        ++index;
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return outputs >= expected; });
        return std::pair{static_cast<double>(platform::monotonicNanos() - start) / 1e6, lastSize};
    };
    for (int i = 0; i < 10; ++i) encodeOne();
    std::vector<double> millis;
    double bytes = 0;
    for (auto _ : state) {
        auto [ms, size] = encodeOne();
        millis.push_back(ms);
        bytes += static_cast<double>(size);
    }
    session->invalidate();
    reportLatency(state, std::move(millis), bytes);

    // The gain of the entropy coder shows as quality at the same bitrate.
    auto decoder = platform::createDecompressionSession(samples.front().formatDescription, {});
    if (!decoder || samples.size() != static_cast<std::size_t>(index)) return;
    double sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        (*decoder)->decodeFrame(samples[i], [&](platform::CodecStatus, platform::PixelBufferRef image) {
            if (image) sum += lumi::test::psnr(*frames[i % kPatternFrames], *image);
        });
    }
    state.counters["psnr_db"] = sum / static_cast<double>(samples.size());
}

// The baseline for the wrapper: libx264 driven directly with the settings the session uses (NV12 read in
// place, ultrafast with CABAC, zero latency, 4-byte lengths), send to receive on one thread.
void BM_RawLibx264(benchmark::State& state, int width, int height) {
    auto frames = makePattern(width, height);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) {
        state.SkipWithError("no libx264");
        return;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, kFps};
    ctx->framerate = AVRational{kFps, 1};
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    ctx->max_b_frames = 0;
    ctx->thread_count = 0;
    ctx->bit_rate = bitrateFor(width);
    ctx->rc_max_rate = 2 * bitrateFor(width);
    ctx->rc_buffer_size = static_cast<int>(2 * bitrateFor(width));
    ctx->gop_size = 86400 * kFps;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:annexb=0:cabac=1", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        state.SkipWithError("libx264 did not open");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<double> millis;
    double bytes = 0;
    std::int64_t index = 0;
    auto encodeOne = [&] {
        const auto& buffer = frames[static_cast<std::size_t>(index % kPatternFrames)];
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        for (int p = 0; p < 2; ++p) {
            frame->data[p] = buffer->planeData(p);
            frame->linesize[p] = buffer->planeStride(p);
        }
        frame->pts = index++;
        std::uint64_t start = platform::monotonicNanos();
        avcodec_send_frame(ctx,
                           frame);  // not reference-counted: libavcodec copies it, as a plain caller would
        std::size_t size = 0;
        while (avcodec_receive_packet(ctx, packet) == 0) {
            size += static_cast<std::size_t>(packet->size);
            av_packet_unref(packet);
        }
        return std::pair{static_cast<double>(platform::monotonicNanos() - start) / 1e6, size};
    };
    for (int i = 0; i < 10; ++i) encodeOne();
    for (auto _ : state) {
        auto [ms, size] = encodeOne();
        millis.push_back(ms);
        bytes += static_cast<double>(size);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    reportLatency(state, std::move(millis), bytes);
}

constexpr int kIterations = 300;

BENCHMARK_CAPTURE(BM_Encode, h264_1280x720, VideoCodec::h264, 1280, 720)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawLibx264, h264_1280x720, 1280, 720)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, h264_1920x1080, VideoCodec::h264, 1920, 1080)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, hevc_1280x720, VideoCodec::hevc, 1280, 720)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, h264_1280x720, VideoCodec::h264, 1280, 720)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, h264_1920x1080, VideoCodec::h264, 1920, 1080)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawDecodeOneThread, h264_1920x1080, VideoCodec::h264, 1920, 1080)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, desktop_h264_1920x1080, VideoCodec::h264, 1920, 1080, Content::desktop)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawDecodeOneThread, desktop_h264_1920x1080, VideoCodec::h264, 1920, 1080,
                  Content::desktop)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, hevc_1280x720, VideoCodec::hevc, 1280, 720)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Entropy, cabac_1920x1080, platform::H264EntropyMode::cabac)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Entropy, cavlc_1920x1080, platform::H264EntropyMode::cavlc)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
