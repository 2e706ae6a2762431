/*
 * Collects events and per-second metric ticks in two bounded deques and serves them as export
 * batches or sorted snapshots. record() folds values into an open bucket, which becomes a tick
 * once a later second is seen or a snapshot is taken; event() and ingest() append without a
 * bucket. appendEvent and appendTick trim the stores and keep byte totals and dropped counts in
 * step. Dropped plus held counts give a position in the whole stream, and the export marks are
 * such positions. The private flush and append helpers expect mutex_ to be held.
 */
#include "core/probe/probe.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/probe/probe_coding.h"
#include "platform/queue/clock.h"

namespace lumi::core {

namespace {
// Blocks taken from the front when a store passes its count limit. Neither may exceed its limit,
// as the loops step that far from begin() without checking.
constexpr std::int64_t eventCut = 5000;
constexpr std::int64_t tickCut = 900;

double uptimeSeconds(const platform::Clock* clock) {
    return clock ? clock->nowSeconds() : static_cast<double>(platform::monotonicNanos()) / 1e9;
}

std::int64_t wholeSecond(double t) {
    return static_cast<std::int64_t>(std::floor(t));
}

// Heap bytes of a text beyond the small-string buffer, plus the allocator's own header.
std::size_t heapBytes(const std::string& s) {
    return s.size() < sizeof(std::string) / 2 ? 0 : s.size() + 1 + 16;
}

// One node of a std::map: the tree links, the pair, the allocator's header.
template <class Map>
std::size_t nodeBytes(const typename Map::value_type& entry) {
    return 32 + sizeof(typename Map::value_type) + 16 + heapBytes(entry.first);
}

template <class Map>
std::size_t mapBytes(const Map& map) {
    std::size_t total = 0;
    for (const auto& entry : map) total += nodeBytes<Map>(entry);
    return total;
}

// Cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string clipped(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[end] is the first byte left out; while it is a continuation byte, the cut moves back.
    // For 61 C3 A9 and limit 2, A9 moves the end to 1, C3 stops it, and "a" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// When two long keys are cut to the same text, emplace keeps the first in key order. valueLimit
// matters for text maps only; callers with numeric maps pass 0.
template <class Map>
Map clippedKeys(const Map& map, std::size_t valueLimit) {
    Map out;
    for (const auto& [key, value] : map) {
        if constexpr (std::is_same_v<typename Map::mapped_type, std::string>)
            out.emplace(clipped(key, Probe::maxPeerNameBytes), clipped(value, valueLimit));
        else
            out.emplace(clipped(key, Probe::maxPeerNameBytes), value);
    }
    return out;
}
}  // namespace

// Uses text sizes, not capacities, so a stored item gives the same figure when added and when
// removed. The running byte totals depend on that.
std::size_t Probe::footprint(const Event& e) {
    std::size_t total = sizeof(Event) + heapBytes(e.src) + heapBytes(e.cat) + heapBytes(e.name);
    if (e.v) total += mapBytes(*e.v);
    if (e.s) {
        total += mapBytes(*e.s);
        // mapBytes counts the heap storage of keys only, so that of the text values is added here.
        for (const auto& entry : *e.s) total += heapBytes(entry.second);
    }
    return total;
}

std::size_t Probe::footprint(const Tick& tick) {
    return sizeof(Tick) + heapBytes(tick.src) + mapBytes(tick.m);
}

Probe& Probe::shared() {
    // Never destroyed: threads may still record while the process exits.
    static Probe* probe = new Probe();
    return *probe;
}

Probe::Probe(const platform::Clock* clock)
    : clock_(clock), startedAt_(std::chrono::system_clock::now()), origin_(uptimeSeconds(clock)) {}

double Probe::now() const {
    // Subtracting the origin starts the clock at zero, in line with bucketSecond_ starting at 0.
    return uptimeSeconds(clock_) - origin_;
}

void Probe::record(std::string_view key, double value) {
    const double t = now();
    std::lock_guard lock(mutex_);
    // The clock is read before the lock, so a thread can arrive here with a time older than the open
    // bucket's second. Such a value joins the open bucket: the bucket's second never moves backwards, so
    // no tick is ever stamped earlier than the one before it.
    const std::int64_t second = std::max(wholeSecond(t), bucketSecond_);
    if (second != bucketSecond_) {
        // Must come before bucketSecond_ changes, because the tick is stamped with the old second.
        flushBefore(second);
        bucketSecond_ = second;
    }
    // The transparent comparator finds a string_view directly; a string is built only for a new
    // key.
    auto it = bucket_.find(key);
    if (it == bucket_.end()) it = bucket_.emplace(std::string(key), Slot{}).first;
    Slot& slot = it->second;
    // An inactive slot still holds an earlier second's figures, so the first value overwrites
    // them. Values 4 and 10 give {1, 4, 4, 4}, then {2, 14, 4, 10}.
    if (!slot.active) {
        slot.active = true;
        slot.stats = {1, value, value, value};
        ++activeSlots_;
        return;
    }
    slot.stats[0] += 1;
    slot.stats[1] += value;
    slot.stats[2] = std::min(slot.stats[2], value);
    slot.stats[3] = std::max(slot.stats[3], value);
}

void Probe::flushBefore(std::int64_t second) {
    // A bucket of the current second stays open: an export at 7.4 leaves second 7 collecting, but
    // turns second 6 into a tick.
    if (bucketSecond_ >= second) return;
    flushOpenBucket();
}

void Probe::flushOpenBucket() {
    // Seconds without values give no tick, and a bucket already flushed by an export is not
    // emitted again when record() moves on.
    if (activeSlots_ == 0) return;
    Tick tick{static_cast<double>(bucketSecond_), std::string(localSource), {}};
    for (auto& [key, slot] : bucket_) {
        if (!slot.active) continue;
        tick.m.emplace(key, slot.stats);
        slot.active = false;
    }
    activeSlots_ = 0;
    appendTick(std::move(tick));
}

namespace {
// Removes the oldest items of `store` while `bytes` is above `budget`, down to seven eighths of it, so that
// the cut runs once per block of bytes rather than on every append. Returns how many went.
template <class Item>
std::int64_t trimBytes(std::deque<Item>& store, std::size_t& bytes, std::size_t budget) {
    if (bytes <= budget) return 0;
    std::int64_t removed = 0;
    // With a 32 MiB budget this stops at 28 MiB or less. An item larger than the budget empties
    // the store, itself included.
    while (!store.empty() && bytes > budget - budget / 8) {
        bytes -= Probe::footprint(store.front());
        store.pop_front();
        ++removed;
    }
    return removed;
}
}  // namespace

void Probe::appendEvent(Event event) {
    eventBytes_ += footprint(event);
    events_.push_back(std::move(event));
    // The 40001st event removes the oldest 5000 and leaves 35001. Their footprints are subtracted
    // first, while the items still exist.
    if (static_cast<std::int64_t>(events_.size()) > maxEvents) {
        for (auto it = events_.begin(); it != events_.begin() + eventCut; ++it) eventBytes_ -= footprint(*it);
        events_.erase(events_.begin(), events_.begin() + eventCut);
        droppedEvents_ += eventCut;
    }
    droppedEvents_ += trimBytes(events_, eventBytes_, maxEventBytes);
}

void Probe::appendTick(Tick tick) {
    tickBytes_ += footprint(tick);
    ticks_.push_back(std::move(tick));
    // Same scheme as for events: 7201 ticks become 6301.
    if (static_cast<std::int64_t>(ticks_.size()) > maxTicks) {
        for (auto it = ticks_.begin(); it != ticks_.begin() + tickCut; ++it) tickBytes_ -= footprint(*it);
        ticks_.erase(ticks_.begin(), ticks_.begin() + tickCut);
        droppedTicks_ += tickCut;
    }
    droppedTicks_ += trimBytes(ticks_, tickBytes_, maxTickBytes);
}

void Probe::event(std::string_view category, std::string_view name, std::optional<Values> v,
                  std::optional<Texts> s, double every, std::optional<std::string_view> throttleKey) {
    const double t = now();
    std::lock_guard lock(mutex_);
    if (throttleKey) {
        auto it = throttles_.find(*throttleKey);
        if (it != throttles_.end()) {
            // A dropped event does not renew the stored time. With `every` at 1, events at 0, 0.6
            // and 1.2 leave those at 0 and 1.2. As t was read before the lock, it can be older
            // than the stored time; the negative difference then counts as too early.
            if (t - it->second < every) return;
            it->second = t;
        } else {
            throttles_.emplace(std::string(*throttleKey), t);
        }
    }
    appendEvent(Event{t, std::string(localSource), std::string(category), std::string(name), std::move(v),
                      std::move(s)});
}

void Probe::reset() {
    {
        std::lock_guard lock(mutex_);
        // Discarded items count as dropped, so stream positions keep growing. With 100 dropped and
        // 50 held, count and mark both become 150, and the next export starts at index 0.
        droppedEvents_ += static_cast<std::int64_t>(events_.size());
        droppedTicks_ += static_cast<std::int64_t>(ticks_.size());
        exportedEvents_ = droppedEvents_;
        exportedTicks_ = droppedTicks_;
        events_.clear();
        ticks_.clear();
        eventBytes_ = 0;
        tickBytes_ = 0;
        for (auto& entry : bucket_) entry.second.active = false;
        activeSlots_ = 0;
        throttles_.clear();
    }
    // The lock was released above, so another thread's event may land ahead of the reset marker.
    const double t = now();
    std::lock_guard lock(mutex_);
    appendEvent(Event{t, std::string(localSource), "probe", "reset", std::nullopt, std::nullopt});
}

std::optional<Probe::Batch> Probe::exportBatch(std::size_t limit) {
    const double t = now();
    std::lock_guard lock(mutex_);
    flushBefore(wholeSecond(t));

    Batch batch{t, {}, {}};
    // Turns the mark into an index: 120 exported and 100 dropped start at 20. If trimming has
    // passed the mark, the start is clamped to 0 and the items lost in between are never exported.
    const auto firstEvent =
        static_cast<std::size_t>(std::max<std::int64_t>(exportedEvents_ - droppedEvents_, 0));
    for (std::size_t i = firstEvent; i < events_.size(); ++i)
        if (events_[i].src == localSource) batch.events.push_back(events_[i]);
    const auto firstTick =
        static_cast<std::size_t>(std::max<std::int64_t>(exportedTicks_ - droppedTicks_, 0));
    for (std::size_t i = firstTick; i < ticks_.size(); ++i)
        if (ticks_[i].src == localSource) batch.ticks.push_back(ticks_[i]);
    // The marks move to the end of the stores before the limit is applied, so events cut below are
    // not offered again. Ticks are not limited.
    exportedEvents_ = droppedEvents_ + static_cast<std::int64_t>(events_.size());
    exportedTicks_ = droppedTicks_ + static_cast<std::int64_t>(ticks_.size());

    if (batch.events.size() > limit)
        batch.events.erase(batch.events.begin(), batch.events.end() - static_cast<std::ptrdiff_t>(limit));
    if (batch.events.empty() && batch.ticks.empty()) return std::nullopt;
    return batch;
}

void Probe::ingest(const Batch& batch, std::string_view source) {
    // Maps the exporter's clock onto this one: 80 here and 50 there give 30, so an event at 48
    // lands at 78. Time spent in transit is part of the offset, and merged ticks may get
    // fractional times.
    const double offset = now() - batch.now;
    const std::string src = clipped(source, maxPeerNameBytes);
    std::lock_guard lock(mutex_);
    for (const auto& e : batch.events) {
        Event moved{
            e.t + offset, src,         clipped(e.cat, maxPeerNameBytes), clipped(e.name, maxPeerNameBytes),
            std::nullopt, std::nullopt};
        if (e.v) moved.v = clippedKeys(*e.v, 0);
        if (e.s) moved.s = clippedKeys(*e.s, maxPeerTextBytes);
        appendEvent(std::move(moved));
    }
    for (const auto& tick : batch.ticks) appendTick(Tick{tick.t + offset, src, clippedKeys(tick.m, 0)});
}

Probe::Snapshot Probe::snapshot() {
    const double t = now();
    Snapshot out;
    {
        std::lock_guard lock(mutex_);
        // The partial second becomes a tick too; bucketSecond_ stays, so later values of the same second
        // make a second tick with the same time.
        flushOpenBucket();
        out.startedAt = startedAt_;
        out.duration = t;
        out.events.assign(events_.begin(), events_.end());
        out.ticks.assign(ticks_.begin(), ticks_.end());
    }
    // Stored order is not time order, since clocks are read before the lock and merged items are
    // shifted. Sorting the copy after unlocking keeps recorders from waiting.
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const Event& a, const Event& b) { return a.t < b.t; });
    std::stable_sort(out.ticks.begin(), out.ticks.end(),
                     [](const Tick& a, const Tick& b) { return a.t < b.t; });
    return out;
}

std::string Probe::jsonLines() {
    return ProbeCoding::jsonLines(snapshot());
}

// Includes what reset() discarded. The counter is a plain integer changed under mutex_, so reading
// it needs the lock too.
std::int64_t Probe::droppedEvents() const {
    std::lock_guard lock(mutex_);
    return droppedEvents_;
}

std::int64_t Probe::droppedTicks() const {
    std::lock_guard lock(mutex_);
    return droppedTicks_;
}

std::size_t Probe::eventBytes() const {
    std::lock_guard lock(mutex_);
    return eventBytes_;
}

// Values in the open bucket are not included until they are flushed into a tick.
std::size_t Probe::tickBytes() const {
    std::lock_guard lock(mutex_);
    return tickBytes_;
}

}  // namespace lumi::core
