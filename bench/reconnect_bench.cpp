// Memory over reconnections: a host (lumitravex-peer --role host --controller, streaming the test pattern)
// and a receiver (lumitravex-peer --role receiver --controller, with --window its full-screen video view)
// in two processes, the link between them through a relay that this program resets again and again. The
// host reconnects by itself each time; after each session has streamed for a while the resident size of
// both processes is read. Prints one line per reconnection and then
//     host rssMB first=<MB> last=<MB> growth=<MB>
//     receiver rssMB first=<MB> last=<MB> growth=<MB>
// where first is after the first reconnection and last after the last one. Exit status 1 when a
// reconnection did not stream within 60 s.
//
// Usage: reconnect_bench [--reconnections N] [--stream S] [--window] [--peer PATH]
//   (defaults: 20 reconnections, 3 s of streaming each, no window, lumitravex-peer beside this program).
// --window needs an X display: bench/reconnect_bench.sh runs it on an X server of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/queue/clock.h"
#include "shaped_relay.h"

extern char** environ;

using namespace lumi;
using namespace std::chrono_literals;

namespace {

// One child process whose standard output is read line by line.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (error != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + program);
        }
        reader_ = std::thread([this, fd = out[0]] { read(fd); });
    }
    ~Child() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        reader_.join();
    }

    // Waits until `count` lines satisfy `match`; the line that made the count, or none after `timeout`.
    std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match, int count,
                                       std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            int seen = 0;
            for (const auto& line : lines_)
                if (match(line) && ++seen == count) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Resident size in MB, from /proc.
    double rssMB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                double kB = 0;
                status >> kB;
                return kB / 1024.0;
            }
            std::string rest;
            std::getline(status, rest);
        }
        return 0;
    }

  private:
    void read(int fd) {
        FILE* in = ::fdopen(fd, "r");
        char buffer[4096];
        while (in && std::fgets(buffer, sizeof buffer, in)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            changed_.notify_all();
        }
        if (in) std::fclose(in);
    }

    pid_t pid_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int reconnections = 20;
    double streamSeconds = 3;
    bool window = false;
    std::string peer = (std::filesystem::path(argv[0]).parent_path() / "lumitravex-peer").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reconnections" && i + 1 < argc)
            reconnections = std::max(1, std::atoi(argv[++i]));
        else if (a == "--stream" && i + 1 < argc)
            streamSeconds = std::atof(argv[++i]);
        else if (a == "--window")
            window = true;
        else if (a == "--peer" && i + 1 < argc)
            peer = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--reconnections N] [--stream S] [--window] [--peer PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumi-reconnect-bench-" + std::to_string(platform::monotonicNanos()));
    std::filesystem::create_directories(folder / "receiver");
    std::filesystem::create_directories(folder / "host");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

    int status = 0;
    {
        std::vector<std::string> receiverArgs{"--role",    "receiver", "--controller",
                                              "--listen",  "0",        "--name",
                                              "Récepteur", "--dir",    (folder / "receiver").string()};
        if (window) receiverArgs.push_back("--window");
        Child receiver(peer, receiverArgs);
        auto listening =
            receiver.waitFor([](const std::string& l) { return startsWith(l, "listening port="); }, 1, 60s);
        if (!listening) {
            std::fprintf(stderr, "the receiver never listened\n");
            return 1;
        }
        const auto port = static_cast<std::uint16_t>(std::atoi(listening->c_str() + 15));
        bench::ShapedRelay relay("127.0.0.1", port, 1e10, 0, 8 << 20);
        Child host(
            peer, {"--role", "host", "--controller", "--connect", "127.0.0.1:" + std::to_string(relay.port()),
                   "--name", "Bureau", "--dir", (folder / "host").string()});
        auto streaming = [](const std::string& l) {
            return startsWith(l, "receiver id=") && l.find(" state=streaming") != std::string::npos;
        };
        double hostFirst = 0, receiverFirst = 0, hostLast = 0, receiverLast = 0;
        const auto stream = std::chrono::milliseconds(static_cast<long>(streamSeconds * 1000));
        // Session 1 is the first connection; sessions 2 to N + 1 are the reconnections.
        for (int session = 1; session <= reconnections + 1; ++session) {
            if (!host.waitFor(streaming, session, 60s)) {
                std::fprintf(stderr, "session %d did not stream within 60 s\n", session);
                status = 1;
                break;
            }
            std::this_thread::sleep_for(stream);
            const double h = host.rssMB(), r = receiver.rssMB();
            std::printf("session=%d hostRssMB=%.1f receiverRssMB=%.1f\n", session, h, r);
            std::fflush(stdout);
            if (session == 2) hostFirst = h, receiverFirst = r;
            hostLast = h, receiverLast = r;
            if (session <= reconnections) relay.cutAll();
        }
        if (status == 0) {
            std::printf("host rssMB first=%.1f last=%.1f growth=%.1f\n", hostFirst, hostLast,
                        hostLast - hostFirst);
            std::printf("receiver rssMB first=%.1f last=%.1f growth=%.1f\n", receiverFirst, receiverLast,
                        receiverLast - receiverFirst);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
