#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/log/log.h"

namespace lumi::test {

// Records the messages of the "net" logger (debug level included) while it lives. Install it before any
// thread logs and drop it after they are gone: spdlog's sink list is not guarded.
class NetLogCapture {
  public:
    NetLogCapture() : sink_(std::make_shared<Sink>()), level_(platform::Log::net().level()) {
        platform::Log::net().sinks().push_back(sink_);
        platform::Log::net().set_level(spdlog::level::debug);
    }
    ~NetLogCapture() {
        auto& sinks = platform::Log::net().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        platform::Log::net().set_level(level_);
    }

    // True once a message containing `text` was logged (waits up to `timeout`).
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(sink_->m);
        return sink_->cv.wait_for(lock, timeout, [&] { return find(text); });
    }
    bool contains(const std::string& text) {
        std::lock_guard lock(sink_->m);
        return find(text);
    }
    void clear() {
        std::lock_guard lock(sink_->m);
        sink_->lines.clear();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(sink_->m);
        return sink_->lines;
    }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(m);
            lines.emplace_back(msg.payload.begin(), msg.payload.end());
            cv.notify_all();
        }
        void flush_() override {}
    };
    bool find(const std::string& text) const {
        return std::any_of(sink_->lines.begin(), sink_->lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum level_;
};

// Records what one logger writes while it lives. Attach it before the code under test starts threads
// that log: the logger's sink list itself is not guarded.
class LogCapture {
  public:
    explicit LogCapture(spdlog::logger& logger) : logger_(logger), sink_(std::make_shared<Sink>()) {
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_.sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->linesMutex);
        return sink_->lines;
    }
    std::size_t count(std::string_view text) const {
        auto all = lines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear() {
        std::lock_guard lock(sink_->linesMutex);
        sink_->lines.clear();
    }

  private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex linesMutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}
    };
    spdlog::logger& logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace lumi::test
