#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace lumi::test {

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
