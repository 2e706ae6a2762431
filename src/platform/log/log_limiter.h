#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace lumi::platform {

// Lets a repeated log line out at most once per interval (a second by default) and counts the occurrences
// held back meanwhile, so that the next line says how many it stands for: a peer or a library repeating
// itself thousands of times a second costs one line a second. Thread-safe.
class LogLimiter {
  public:
    static constexpr std::uint64_t kSecond = 1'000'000'000;
    explicit LogLimiter(std::uint64_t intervalNanos = kSecond) : interval_(intervalNanos) {}

    // One occurrence at `nowNanos` (monotonic): the number of occurrences the line due now stands for
    // (this one and those held back since the last line), or none while the interval since that line runs.
    [[nodiscard]] std::optional<std::int64_t> admit(std::uint64_t nowNanos);

  private:
    const std::uint64_t interval_;
    std::mutex mutex_;
    std::optional<std::uint64_t> lastLine_;  // mutex_
    std::int64_t held_ = 0;                  // mutex_
};

}  // namespace lumi::platform
