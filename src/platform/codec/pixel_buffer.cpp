/*
 * Lays out, allocates and recycles 8-bit 4:2:0 pictures. A pool's create takes an idle block or
 * allocates one, the NV12 constructor points two planes into it, and the reference handed out
 * carries a deleter that offers the block back to the pool. Wrapped pictures use the other
 * constructor and hold a share of the owner instead of storage. Block size and plane offsets come
 * from the same stride formulas in two places, so a change to one needs the same change in the
 * other.
 */
#include "platform/codec/pixel_buffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/system/large_allocations.h"

namespace lumi::platform {

namespace {
constexpr std::size_t kAlignment = 64;  // cache line and widest SIMD load
constexpr int kMaxDimension = 16384;

// Rounds up to the next multiple of 64: 1920 stays 1920, while 1366 becomes 1408.
int alignedStride(int bytes) {
    return static_cast<int>((bytes + kAlignment - 1) / kAlignment * kAlignment);
}
}  // namespace

void PixelBuffer::FreeBytes::operator()(std::uint8_t* p) const {
    std::free(p);
}

// Odd sizes round chroma up: 5x5 needs 3 pairs (6 bytes) in 3 rows, so the block is 64 * 5 + 64 *
// 3 = 512 bytes.
std::size_t PixelBuffer::storageSize(int width, int height) {
    std::size_t luma = static_cast<std::size_t>(alignedStride(width)) * static_cast<std::size_t>(height);
    std::size_t chroma = static_cast<std::size_t>(alignedStride(2 * ((width + 1) / 2))) *
                         static_cast<std::size_t>((height + 1) / 2);
    return luma + chroma;
}

PixelBuffer::PixelBuffer(int width, int height, Storage storage)
    : width_(width), height_(height), data_(std::move(storage)) {
    strides_[0] = alignedStride(width);
    strides_[1] = alignedStride(2 * ((width + 1) / 2));
    planes_[0] = data_.get();
    planes_[1] = data_.get() + static_cast<std::size_t>(strides_[0]) * static_cast<std::size_t>(height);
}

PixelBuffer::PixelBuffer(PixelLayout layout, int width, int height, std::shared_ptr<const void> owner)
    : layout_(layout), width_(width), height_(height), owner_(std::move(owner)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::wrap(PixelLayout layout, int width, int height,
                                               std::uint8_t* const (&planes)[kMaxPlaneCount],
                                               const int (&strides)[kMaxPlaneCount],
                                               std::shared_ptr<const void> owner) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer(layout, width, height, std::move(owner)));
    // NV12 stops after two planes, so the caller's third entry is ignored.
    for (int p = 0; p < buffer->planeCount(); ++p) {
        buffer->planes_[p] = planes[p];
        buffer->strides_[p] = strides[p];
    }
    return buffer;
}

PixelBuffer::~PixelBuffer() = default;

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, std::size_t maxIdle) {
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, maxIdle));
}

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t maxIdle)
    : width_(width), height_(height), maxIdle_(maxIdle) {
    keepLargeAllocationsMapped();
}

std::size_t PixelBufferPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

PixelBufferRef PixelBufferPool::create() {
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxDimension || height_ > kMaxDimension) return nullptr;
    PixelBuffer::Storage storage;
    {
        // The lock covers only the pop; allocation and zeroing run outside it. A popped block fits
        // because a pool's size never changes.
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            storage = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // A reused block skips this branch and still holds its previous picture's bytes.
    if (!storage) {
        std::size_t size = PixelBuffer::storageSize(width_, height_);
        // aligned_alloc wants a size that is a multiple of the alignment.
        size = (size + kAlignment - 1) / kAlignment * kAlignment;
        storage.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, size)));
        if (!storage) return nullptr;
        // Stride padding is never shown, but encoders may read it: keep it defined.
        std::memset(storage.get(), 0, size);
    }
    // A weak reference lets the pool die while pictures are still out; their blocks are then freed
    // with them.
    std::weak_ptr<PixelBufferPool> weakPool = weak_from_this();
    auto* buffer = new PixelBuffer(width_, height_, std::move(storage));
    return PixelBufferRef(buffer, [weakPool](PixelBuffer* b) {
        // The block is moved out before the delete, which would otherwise free it.
        if (auto pool = weakPool.lock()) pool->recycle(std::move(b->data_));
        delete b;
    });
}

void PixelBufferPool::recycle(PixelBuffer::Storage storage) {
    std::lock_guard lock(mutex_);
    // When the idle list is full, the block is freed with the parameter; a maxIdle of 0 turns
    // reuse off.
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(storage));
}

}  // namespace lumi::platform
