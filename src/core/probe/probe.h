#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumi::platform {
class Clock;
}

namespace lumi::core {

// The process-wide recorder of instrumentation: events (category, name, numbers, texts) and per-second
// metrics folded into count, sum, min and max. Every operation may be called from any thread; each one
// reads the clock, then takes the one lock for a few map or array updates. Recording a value under a key
// already seen allocates nothing.
class Probe final {
  public:
    using Values = std::map<std::string, double>;
    using Texts = std::map<std::string, std::string>;
    using Stats = std::array<double, 4>;  // count, sum, min, max
    using Metrics = std::map<std::string, Stats>;

    struct Event {
        double t = 0;     // seconds on the probe clock
        std::string src;  // "local", or the peer's name for merged events
        std::string cat;
        std::string name;
        std::optional<Values> v;
        std::optional<Texts> s;
        bool operator==(const Event&) const = default;
    };

    struct Tick {
        double t = 0;  // the whole second the values were recorded in
        std::string src;
        Metrics m;
        bool operator==(const Tick&) const = default;
    };

    // What one export hands over: the exporter's clock at export, then the items not handed over before.
    struct Batch {
        double now = 0;
        std::vector<Event> events;
        std::vector<Tick> ticks;
        bool operator==(const Batch&) const = default;
    };

    struct Snapshot {
        std::chrono::system_clock::time_point startedAt;
        double duration = 0;        // the probe clock when the snapshot was taken
        std::vector<Event> events;  // sorted by time, equal times in stored order
        std::vector<Tick> ticks;
        bool operator==(const Snapshot&) const = default;
    };

    static constexpr std::string_view localSource = "local";
    static constexpr std::int64_t maxEvents = 40000;
    static constexpr std::int64_t maxTicks = 7200;
    // What the stores may hold besides their counts, so that a peer's large items cannot pin memory: past
    // it, the oldest items go until an eighth of the budget is free again.
    static constexpr std::size_t maxEventBytes = 32u << 20;
    static constexpr std::size_t maxTickBytes = 32u << 20;
    // Longest name (category, event name, map key, source) and text kept from a peer; longer ones are cut
    // on a character boundary.
    static constexpr std::size_t maxPeerNameBytes = 128;
    static constexpr std::size_t maxPeerTextBytes = 4096;

    // An estimate of the memory an item holds: its record, the heap storage of its texts and its map nodes.
    static std::size_t footprint(const Event& event);
    static std::size_t footprint(const Tick& tick);

    // The one instance of the process, created on first use and never destroyed.
    static Probe& shared();

    // A probe on `clock` (the system's monotonic clock when null); the clock must outlive the probe.
    explicit Probe(const platform::Clock* clock = nullptr);
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Seconds since the probe was created, on the monotonic clock. Takes no lock.
    double now() const;
    std::chrono::system_clock::time_point startedAt() const { return startedAt_; }

    // Adds a value under a metric key ("cap.ok", "enc.ms") in the current second. count and sample are
    // the same operation; the names say whether the caller counts occurrences or measures a quantity.
    void record(std::string_view key, double value);
    void count(std::string_view key, double amount = 1) { record(key, amount); }
    void sample(std::string_view key, double value) { record(key, value); }

    // Records one event. With a throttle key, an event that comes less than `every` seconds after the last
    // one recorded under that key is dropped.
    void event(std::string_view category, std::string_view name, std::optional<Values> v = std::nullopt,
               std::optional<Texts> s = std::nullopt, double every = 0,
               std::optional<std::string_view> throttleKey = std::nullopt);

    // Forgets everything recorded so far (it is never exported afterwards) and records "probe"/"reset".
    void reset();

    // How many events one batch to the peer carries at most.
    static constexpr std::size_t batchLimit = 3000;
    // Every local event and tick not handed over before, keeping at most the newest `limit` events; none
    // when there is nothing new.
    std::optional<Batch> exportBatch(std::size_t limit);
    // Merges a peer's batch, moving its times onto this clock and naming `source` as their origin. Names
    // and texts longer than the peer limits are cut.
    void ingest(const Batch& batch, std::string_view source);
    // A time-sorted copy of everything held, the current partial second included.
    Snapshot snapshot();
    // The snapshot as JSON lines: every event, then every tick, one compact object with sorted keys per
    // line, joined by line feeds. Items that cannot be encoded are left out.
    std::string jsonLines();

    std::int64_t droppedEvents() const;
    std::int64_t droppedTicks() const;
    // The footprints of the held events and ticks.
    std::size_t eventBytes() const;
    std::size_t tickBytes() const;

  private:
    struct Slot {
        Stats stats{};
        bool active = false;
    };

    void appendEvent(Event event);
    void appendTick(Tick tick);
    void flushBefore(std::int64_t second);
    void flushOpenBucket();

    const platform::Clock* clock_;
    const std::chrono::system_clock::time_point startedAt_;
    const double origin_;

    mutable std::mutex mutex_;
    std::deque<Event> events_;
    std::deque<Tick> ticks_;
    // The open bucket. Slots stay allocated across seconds so that a known key never allocates again.
    std::map<std::string, Slot, std::less<>> bucket_;
    std::size_t activeSlots_ = 0;
    std::int64_t bucketSecond_ = 0;
    std::map<std::string, double, std::less<>> throttles_;
    std::size_t eventBytes_ = 0;
    std::size_t tickBytes_ = 0;
    std::int64_t droppedEvents_ = 0;
    std::int64_t droppedTicks_ = 0;
    std::int64_t exportedEvents_ = 0;
    std::int64_t exportedTicks_ = 0;
};

}  // namespace lumi::core
