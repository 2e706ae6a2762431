#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace lumi::test {

// Collects values delivered on other threads; every wait has a deadline, so a missing event fails a
// test instead of hanging it.
template <class T>
class Inbox {
  public:
    void push(T v) {
        std::lock_guard lock(m_);
        items_.push_back(std::move(v));
        cv_.notify_all();
    }
    std::optional<T> pop(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
        T v = std::move(items_.front());
        items_.erase(items_.begin());
        return v;
    }
    // The first value that satisfies `pred`; earlier ones are dropped.
    template <class P>
    std::optional<T> popUntil(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto v = pop(left);
            if (!v) return std::nullopt;
            if (pred(*v)) return v;
        }
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return items_.size();
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

}  // namespace lumi::test
