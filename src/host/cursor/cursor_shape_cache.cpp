/*
 * Samples the pointer's image through a provider and publishes it as an identified PNG that
 * readers fetch under a lock. The subscriber count drives it: the first subscriber posts a start
 * to the queue and the last one to leave posts a stop, and both look at the count again when they
 * run. While running, each tick schedules its successor and then refreshes, which hashes the image
 * and encodes it only when the hash is new. The lock guards the current shape and the count; the
 * timer's state belongs to the queue alone.
 */
#include "host/cursor/cursor_shape_cache.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/probe/probe.h"
#include "platform/cursor/png_encoder.h"
#include "platform/queue/main_queue.h"

namespace lumi::host {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// XOR before the multiplication is what makes this the 1a variant; the product wraps modulo 2^64
// by the rules of unsigned arithmetic.
void fnv(std::uint64_t& hash, std::uint8_t byte) {
    hash ^= byte;
    hash *= kFnvPrime;
}

// Feeds the lowest byte first by shifting the value, so the result does not depend on the
// machine's byte order.
void fnvDouble(std::uint64_t& hash, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) fnv(hash, static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace

const std::shared_ptr<CursorShapeCache>& CursorShapeCache::shared() {
    static const std::shared_ptr<CursorShapeCache> instance = [] {
        // Opened lazily on the queue that reads it, so nothing touches X before a stream wants shapes.
        auto source = std::make_shared<std::unique_ptr<platform::XCursorImageSource>>();
        // Records the attempt, not its success: after a failed open the source stays null and
        // later calls return the built-in arrow without trying again.
        auto opened = std::make_shared<bool>(false);
        CursorProvider provider = [source, opened]() -> std::optional<platform::CursorImage> {
            if (!*opened) {
                *source = platform::XCursorImageSource::open();
                *opened = true;
            }
            if (!*source) return platform::CursorImage::builtInArrow();
            return (*source)->current();
        };
        return make(std::move(provider), platform::MainQueue::get());
    }();
    return instance;
}

std::shared_ptr<CursorShapeCache> CursorShapeCache::make(CursorProvider provider,
                                                         std::shared_ptr<platform::Queue> queue,
                                                         core::Probe* probe) {
    return std::shared_ptr<CursorShapeCache>(
        new CursorShapeCache(std::move(provider), std::move(queue), probe));
}

CursorShapeCache::CursorShapeCache(CursorProvider provider, std::shared_ptr<platform::Queue> queue,
                                   core::Probe* probe)
    : provider_(std::move(provider)),
      queue_(std::move(queue)),
      probe_(probe ? probe : &core::Probe::shared()) {}

CursorShapeCache::~CursorShapeCache() {
    nextTick_.cancel();
}

std::optional<CursorShapeCache::Shape> CursorShapeCache::currentShape() const {
    std::lock_guard guard(lock_);
    return current_;
}

int CursorShapeCache::subscribers() const {
    std::lock_guard guard(lock_);
    return subscribers_;
}

void CursorShapeCache::subscribe() {
    int old = 0;
    {
        std::lock_guard guard(lock_);
        old = subscribers_++;
    }
    // Only the step from 0 to 1 posts a start; a second subscriber finds old == 1 and joins the
    // running timer.
    if (old == 0) {
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->startTimer();
        });
    }
}

void CursorShapeCache::unsubscribe() {
    {
        std::lock_guard guard(lock_);
        if (subscribers_ >= 2) {
            --subscribers_;
            return;
        }
        // Reached with a count of 1 or 0, so the count cannot go negative; a surplus call only
        // posts a stop that finds nothing to do.
        subscribers_ = 0;
    }
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stopTimer();
    });
}

void CursorShapeCache::startTimer() {
    // The count may have changed since the start was posted: after a quick subscribe and
    // unsubscribe it is 0 here and no timer starts. After a quick unsubscribe and subscribe, the
    // stop sees 1 and leaves the timer running, and this start returns because it still runs.
    if (subscribers() < 1 || timerRunning_) return;
    timerRunning_ = true;
    const auto generation = ++generation_;
    queue_->async([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->tick(generation);
    });
}

void CursorShapeCache::stopTimer() {
    if (subscribers() != 0 || !timerRunning_) return;
    timerRunning_ = false;
    // Makes a tick that still carries the old number return at once, even if the timer has been
    // started again by then; otherwise two chains of ticks could run side by side.
    ++generation_;
    nextTick_.cancel();
    nextTick_ = {};
}

void CursorShapeCache::tick(std::uint64_t generation) {
    if (!timerRunning_ || generation != generation_) return;
    // Scheduled before the refresh, so the time spent hashing and encoding is not added to the
    // interval.
    nextTick_ = queue_->asyncAfter(refreshInterval, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->tick(generation);
    });
    refresh();
}

void CursorShapeCache::refresh() {
    const auto image = provider_();
    if (!image) return;
    // The server numbers its cursors: an unchanged number needs no new hash.
    if (image->serial != 0 && image->serial == lastSerial_ && currentShape()) return;
    const auto id = shapeID(*image);
    if (!id) return;
    // Stored even when the pixels turn out to be the same, so a cursor with a new number but an
    // old look is hashed once and then passes the quick check above.
    lastSerial_ = image->serial;
    {
        std::lock_guard guard(lock_);
        if (current_ && current_->id == *id) return;
    }
    // Encoded without the lock, so currentShape does not wait for the PNG. Refreshes are the only
    // writer and run on the queue, so current_ cannot change between the two locked blocks.
    auto shape = renderShape(*image, *id);
    if (!shape) return;
    {
        std::lock_guard guard(lock_);
        current_ = std::move(shape);
    }
    probe_->count("cur.shape.render");
}

// Reads width * height entries without checking that they exist; shapeID and renderShape check the
// size first. A row "a b" becomes "a a b b", written twice.
std::vector<std::uint32_t> CursorShapeCache::doubled(const platform::CursorImage& image) {
    const int w = image.width * 2, h = image.height * 2;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(y) * w + x] =
                image.argb[static_cast<std::size_t>(y / 2) * image.width + static_cast<std::size_t>(x / 2)];
    return out;
}

std::optional<std::int64_t> CursorShapeCache::shapeID(const platform::CursorImage& image) {
    const long pw = 2L * image.width, ph = 2L * image.height;
    // The limit applies to the doubled side: a width of 512 gives 1024 and passes, 513 gives 1026
    // and has no identifier.
    if (pw < 1 || ph < 1 || pw > maxBitmapSide || ph > maxBitmapSide) return std::nullopt;
    if (image.argb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return std::nullopt;
    std::uint64_t hash = kFnvOffset;
    // Bytes R, G, B, A (premultiplied), row after row, as the doubled bitmap holds them.
    for (const std::uint32_t p : doubled(image)) {
        fnv(hash, static_cast<std::uint8_t>(p >> 16));
        fnv(hash, static_cast<std::uint8_t>(p >> 8));
        fnv(hash, static_cast<std::uint8_t>(p));
        fnv(hash, static_cast<std::uint8_t>(p >> 24));
    }
    fnvDouble(hash, image.hotX);
    fnvDouble(hash, image.hotY);
    // The size tells apart images whose bytes agree: a one-colour 2x1 image and a 1x2 one both
    // double to the same eight pixels.
    fnvDouble(hash, image.width);
    fnvDouble(hash, image.height);
    return static_cast<std::int64_t>(hash);
}

std::optional<CursorShapeCache::Shape> CursorShapeCache::renderShape(const platform::CursorImage& image,
                                                                     std::int64_t id) {
    if (image.width < 1 || image.height < 1 ||
        image.argb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return std::nullopt;
    auto png =
        platform::PngEncoder::encodePremultipliedArgb(image.width * 2, image.height * 2, doubled(image));
    if (!png) return std::nullopt;
    // Hot spot and size stay in undoubled pixels: a 24x24 cursor carries a 48x48 PNG but a width
    // of 24.
    return Shape{id, std::make_shared<const Bytes>(std::move(*png)),
                 core::Point{static_cast<double>(image.hotX), static_cast<double>(image.hotY)},
                 static_cast<double>(image.width), static_cast<double>(image.height)};
}

}  // namespace lumi::host
