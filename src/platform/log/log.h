#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace lumi::platform {

// The four loggers of subsystem "app.lumitravex": to standard error and to syslog (the journal reads it).
// Lines carry "app.lumitravex/<category>". Level from LUMITRAVEX_LOG_LEVEL (trace..off), default info.
struct Log {
    static constexpr const char* subsystem = "app.lumitravex";
    static spdlog::logger& net();
    static spdlog::logger& video();
    static spdlog::logger& display();
    static spdlog::logger& session();
    static std::shared_ptr<spdlog::logger> make(const char* category);
};

}  // namespace lumi::platform
