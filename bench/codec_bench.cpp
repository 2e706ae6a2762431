// Encode and decode latency of the video path on a moving synthetic pattern.
//
// Encode: submission to VideoEncoder.encode until onEncoded delivers that frame (one frame in flight at a
// time, as the host runs it). Decode: one VideoDecoder.decode call, which returns with the picture
// delivered (NV12). Counters: p50_ms, p99_ms, fps (frames per wall-clock second), kB (mean frame size).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

std::vector<platform::PixelBufferRef> makePattern(int width, int height) {
    auto pool = platform::PixelBufferPool::make(width, height, 0);
    std::vector<platform::PixelBufferRef> frames;
    for (int i = 0; i < kPatternFrames; ++i) {
        frames.push_back(pool->create());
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
    EncodeRun(VideoCodec codec, int width, int height) : frames_(makePattern(width, height)) {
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

void BM_Decode(benchmark::State& state, VideoCodec codec, int width, int height) {
    // A real stream first: one keyframe, then deltas.
    std::vector<EncodedVideoFrame> stream;
    {
        EncodeRun run(codec, width, height);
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
void BM_RawDecodeOneThread(benchmark::State& state, VideoCodec codec, int width, int height) {
    std::vector<EncodedVideoFrame> stream;
    {
        EncodeRun run(codec, width, height);
        if (!run) {
            state.SkipWithError("encoder creation failed");
            return;
        }
        for (int i = 0; i < 2 * kPatternFrames; ++i) run.encodeNext();
        stream = run.takeStream();
    }
    std::vector<std::vector<std::uint8_t>> annexB;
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
