#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lumi::platform {

class PixelBufferPool;

// The layout of a picture's samples; both are 8-bit 4:2:0, BT.709 video range.
enum class PixelLayout {
    nv12,  // '420v': luma plane, then one plane of interleaved Cb/Cr pairs
    i420,  // luma plane, Cb plane, Cr plane (what the software decoders produce)
};

// One picture. Pooled buffers are NV12 and own their memory; a wrapped picture (I420 or NV12) reads
// memory that another owner keeps alive for as long as the picture lives (a decoder's frame, which the
// decoder does not reuse while it is referenced). Shared by reference (PixelBufferRef); pooled memory
// returns to its pool when the last reference drops.
class PixelBuffer {
  public:
    static constexpr int kMaxPlaneCount = 3;

    int width() const { return width_; }
    int height() const { return height_; }
    PixelLayout layout() const { return layout_; }
    int planeCount() const { return layout_ == PixelLayout::nv12 ? 2 : 3; }
    // Plane 0: luma, width x height bytes. NV12 plane 1: Cb/Cr pairs, ceil(width/2) pairs x ceil(height/2)
    // rows. I420 planes 1 and 2: Cb and Cr, ceil(width/2) x ceil(height/2) bytes each.
    std::uint8_t* planeData(int plane) { return planes_[plane]; }
    const std::uint8_t* planeData(int plane) const { return planes_[plane]; }
    int planeStride(int plane) const { return strides_[plane]; }
    int planeHeight(int plane) const { return plane == 0 ? height_ : (height_ + 1) / 2; }
    // Bytes per row that carry pixels (the stride may be larger).
    int planeRowBytes(int plane) const {
        if (plane == 0) return width_;
        return layout_ == PixelLayout::nv12 ? 2 * ((width_ + 1) / 2) : (width_ + 1) / 2;
    }

    // A picture over planes that `owner` keeps alive; null when the size is not positive.
    static std::shared_ptr<PixelBuffer> wrap(PixelLayout layout, int width, int height,
                                             std::uint8_t* const (&planes)[kMaxPlaneCount],
                                             const int (&strides)[kMaxPlaneCount],
                                             std::shared_ptr<const void> owner);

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
    PixelBuffer(PixelLayout layout, int width, int height, std::shared_ptr<const void> owner);
    static std::size_t storageSize(int width, int height);

    PixelLayout layout_ = PixelLayout::nv12;
    int width_;
    int height_;
    std::uint8_t* planes_[kMaxPlaneCount] = {};
    int strides_[kMaxPlaneCount] = {};
    Storage data_;
    std::shared_ptr<const void> owner_;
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
