#pragma once

#include <cstdint>

namespace lumi::platform {

// Monotonic time in nanoseconds since an arbitrary origin (CLOCK_MONOTONIC).
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t nowNanos() const = 0;
    double nowSeconds() const { return static_cast<double>(nowNanos()) / 1e9; }
};

class SystemClock final : public Clock {
  public:
    std::uint64_t nowNanos() const override;
    static SystemClock& shared();
};

std::uint64_t monotonicNanos();

}  // namespace lumi::platform
