#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codec/pixel_buffer.h"

namespace lumi::platform {

// A picture as X hands it over: 4 bytes a pixel in memory order B, G, R, X (the fourth byte is ignored).
struct BgraImage {
    const std::uint8_t* data = nullptr;
    int stride = 0;  // bytes per row
    int width = 0;
    int height = 0;
};

// Turns BGRA pictures into NV12, BT.709 video range (Y 16..235, Cb/Cr 16..240 around 128), scaling
// bilinearly first when the sizes differ. Rows are split over a few worker threads kept for the
// converter's life: one 1080p frame is too much work for one core at 60 Hz next to the encoder.
// Thread: one caller at a time (the capture queue); the workers are internal.
class Nv12Converter {
  public:
    // `threads` includes the caller; 0 picks a share of the cores the process may run on.
    explicit Nv12Converter(int threads = 0);
    ~Nv12Converter();
    Nv12Converter(const Nv12Converter&) = delete;
    Nv12Converter& operator=(const Nv12Converter&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Fills every pixel of `dst` from `src`; `src` must not be empty.
    void convert(const BgraImage& src, PixelBuffer& dst);

    // The single-threaded kernel for rows [rowBegin, rowEnd) of equal-sized pictures; rowBegin must be even.
    static void convertRows(const BgraImage& src, PixelBuffer& dst, int rowBegin, int rowEnd);

  private:
    void runSlices(int count, const std::function<void(int)>& slice);
    void workerLoop(int index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int remaining_ = 0;
    bool quit_ = false;
    std::vector<std::uint8_t> scaled_;  // the picture at the output size, when scaling
};

}  // namespace lumi::platform
