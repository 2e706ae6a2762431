#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lumi::platform {

class PixelBufferPool;

// One picture in NV12 ('420v': 8-bit 4:2:0, luma plane then interleaved Cb/Cr plane, BT.709 video range).
// Shared by reference (PixelBufferRef); its memory returns to its pool when the last reference drops.
class PixelBuffer {
  public:
    static constexpr int kPlaneCount = 2;

    int width() const { return width_; }
    int height() const { return height_; }
    // Plane 0: luma, width x height bytes. Plane 1: Cb/Cr pairs, ceil(width/2) pairs x ceil(height/2) rows.
    std::uint8_t* planeData(int plane) { return data_.get() + (plane == 0 ? 0 : planeOffset1_); }
    const std::uint8_t* planeData(int plane) const { return data_.get() + (plane == 0 ? 0 : planeOffset1_); }
    int planeStride(int plane) const { return plane == 0 ? lumaStride_ : chromaStride_; }
    int planeHeight(int plane) const { return plane == 0 ? height_ : (height_ + 1) / 2; }
    // Bytes per row that carry pixels (the stride may be larger).
    int planeRowBytes(int plane) const { return plane == 0 ? width_ : 2 * ((width_ + 1) / 2); }

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

  private:
    friend class PixelBufferPool;
    struct FreeBytes {
        void operator()(std::uint8_t* p) const;
    };
    using Storage = std::unique_ptr<std::uint8_t, FreeBytes>;
    PixelBuffer(int width, int height, Storage storage);
    static std::size_t storageSize(int width, int height);

    int width_;
    int height_;
    int lumaStride_;
    int chromaStride_;
    std::size_t planeOffset1_;
    Storage data_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Hands out buffers of one size and keeps up to `maxIdle` returned ones for reuse, so a running stream
// allocates nothing per frame. Thread-safe; buffers may outlive their pool.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
  public:
    static std::shared_ptr<PixelBufferPool> make(int width, int height, std::size_t maxIdle = 6);

    // Null when the size is not positive or the memory cannot be had.
    PixelBufferRef create();

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t idleCount() const;

  private:
    PixelBufferPool(int width, int height, std::size_t maxIdle);
    void recycle(PixelBuffer::Storage storage);

    int width_;
    int height_;
    std::size_t maxIdle_;
    mutable std::mutex mutex_;
    std::vector<PixelBuffer::Storage> idle_;
};

}  // namespace lumi::platform
