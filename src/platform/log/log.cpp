#include "platform/log/log.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

namespace lumi::platform {

namespace {
std::vector<spdlog::sink_ptr> sharedSinks() {
    static std::vector<spdlog::sink_ptr> sinks = [] {
        std::vector<spdlog::sink_ptr> s;
        s.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        // syslog is read by the journal where systemd runs; it is silently absent elsewhere.
        s.push_back(std::make_shared<spdlog::sinks::syslog_sink_mt>("lumitravex", LOG_PID, LOG_USER, false));
        return s;
    }();
    return sinks;
}

spdlog::level::level_enum configuredLevel() {
    const char* env = std::getenv("LUMITRAVEX_LOG_LEVEL");
    if (!env || !*env) return spdlog::level::info;
    return spdlog::level::from_str(env);
}
}  // namespace

std::shared_ptr<spdlog::logger> Log::make(const char* category) {
    auto sinks = sharedSinks();
    auto logger =
        std::make_shared<spdlog::logger>(std::string(subsystem) + "/" + category, sinks.begin(), sinks.end());
    logger->set_level(configuredLevel());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
    logger->flush_on(spdlog::level::info);
    return logger;
}

// The loggers are never destroyed: objects that live until exit (the shared display system, Xlib's exit
// handler when the X server went away) still log while static destructors run.
spdlog::logger& Log::net() {
    static auto* logger = new std::shared_ptr<spdlog::logger>(make("net"));
    return **logger;
}
spdlog::logger& Log::video() {
    static auto* logger = new std::shared_ptr<spdlog::logger>(make("video"));
    return **logger;
}
spdlog::logger& Log::display() {
    static auto* logger = new std::shared_ptr<spdlog::logger>(make("display"));
    return **logger;
}
spdlog::logger& Log::session() {
    static auto* logger = new std::shared_ptr<spdlog::logger>(make("session"));
    return **logger;
}

}  // namespace lumi::platform
