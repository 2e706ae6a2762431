#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace lumi::test {

// An X server of the test's own, started through scripts/with-x (Xvfb, or Xorg with the dummy driver) and
// stopped by process id when the object dies. Nothing here touches the machine's own display.
class XServer {
  public:
    struct Options {
        bool xorgDummy = false;
        std::string size = "1920x1080";
        // Xorg-dummy only: the mode DUMMY0's monitor prefers (its native mode), e.g. "1600x1200".
        std::string preferred = {};
    };

    // nullptr when the server could not be started (the reason is on standard error).
    static std::unique_ptr<XServer> start() { return start(Options{}); }
    static std::unique_ptr<XServer> start(Options options) {
        std::string script = std::string(LUMI_SOURCE_DIR) + "/scripts/with-x";
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return nullptr;
        pid_t pid = fork();
        if (pid < 0) return nullptr;
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            const char* kind = options.xorgDummy ? "--xorg-dummy" : "--size";
            if (options.xorgDummy && !options.preferred.empty()) {
                execl("/bin/bash", "bash", script.c_str(), kind, "--preferred", options.preferred.c_str(),
                      "--size", options.size.c_str(), "--", "sh", "-c",
                      "echo \"$DISPLAY $LUMI_X_PID\"; exec cat >/dev/null", (char*)nullptr);
            } else if (options.xorgDummy) {
                execl("/bin/bash", "bash", script.c_str(), kind, "--size", options.size.c_str(), "--", "sh",
                      "-c", "echo \"$DISPLAY $LUMI_X_PID\"; exec cat >/dev/null", (char*)nullptr);
            } else {
                execl("/bin/bash", "bash", script.c_str(), kind, options.size.c_str(), "--", "sh", "-c",
                      "echo \"$DISPLAY $LUMI_X_PID\"; exec cat >/dev/null", (char*)nullptr);
            }
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        std::unique_ptr<XServer> server(new XServer(pid, toChild[1]));
        FILE* in = fdopen(fromChild[0], "r");
        char line[256] = {};
        const bool got = in && fgets(line, sizeof line, in) != nullptr;
        if (in) fclose(in);
        char display[128] = {};
        long serverPid = 0;
        if (!got || std::sscanf(line, "%127s %ld", display, &serverPid) != 2) return nullptr;
        server->display_ = display;
        server->serverPid_ = static_cast<pid_t>(serverPid);
        return server;
    }

    ~XServer() {
        close(stdin_);  // the script's command ends, and the script stops its server by process id
        int status = 0;
        waitpid(scriptPid_, &status, 0);
    }

    const std::string& display() const { return display_; }
    // Kills the server itself, as a crash would.
    void kill() const { ::kill(serverPid_, SIGKILL); }
    // Runs a shell command with DISPLAY set to this server; returns its exit status.
    int run(const std::string& command) const {
        // Exported, so every command of a compound line sees it.
        std::string line = "DISPLAY=" + display_ + "; export DISPLAY; " + command;
        return std::system(line.c_str());
    }

  private:
    XServer(pid_t script, int stdinFd) : scriptPid_(script), stdin_(stdinFd) {}
    pid_t scriptPid_;
    int stdin_;
    pid_t serverPid_ = 0;
    std::string display_;
};

}  // namespace lumi::test
