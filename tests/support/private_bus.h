#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace lumi::test {

// A D-Bus daemon of the test's own, with a configuration of its own (any connection may own any name
// and send anything), stopped by process id when the object dies.
class PrivateBus {
  public:
    static std::unique_ptr<PrivateBus> start() {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return nullptr;
        char folder[] = "/tmp/lumi-bus-XXXXXX";
        if (!::mkdtemp(folder)) return nullptr;
        const std::string config = std::string(folder) + "/bus.conf";
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:dir=" << folder
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>";
        const std::string command = "/usr/bin/dbus-daemon --config-file=" + config +
                                    " --fork --nopidfile --print-address=1 --print-pid=1";
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return nullptr;
        char address[512] = {};
        char pid[64] = {};
        const bool ok = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
        ::pclose(out);
        if (!ok) return nullptr;
        auto bus = std::unique_ptr<PrivateBus>(new PrivateBus);
        bus->address_ = address;
        while (!bus->address_.empty() && bus->address_.back() == '\n') bus->address_.pop_back();
        bus->pid_ = std::atoi(pid);
        bus->folder_ = folder;
        return bus;
    }
    ~PrivateBus() { kill(); }
    // Stops the daemon now (a bus that goes away under its clients).
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        pid_ = 0;
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
    const std::string& address() const { return address_; }
    // Emits a signal with dbus-send; `args` in its notation ("boolean:true").
    int emit(const std::string& path, const std::string& signal, const std::string& args) const {
        const std::string command = "dbus-send --bus='" + address_ + "' --type=signal " + path + " " +
                                    signal + " " + args + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

  private:
    PrivateBus() = default;
    std::string address_;
    pid_t pid_ = 0;
    std::string folder_;
};

}  // namespace lumi::test
