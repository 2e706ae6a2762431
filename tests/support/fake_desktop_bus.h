/*
 * Runs a private dbus-daemon as a child process and answers a handful of method calls on it from
 * one background thread. The constructor writes the configuration, forks the daemon, reads its
 * address from a pipe and then connects as a client that asks for the two service names. From then
 * on the thread pops messages and records each known call under a mutex, and the accessors hand
 * tests copies taken under the same mutex. A logind lock is the write end of a pipe whose read end
 * stays here, so its release can be seen as end-of-file. Destruction stops the thread first, then
 * the daemon, then removes the folder.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dbus/dbus.h>

namespace lumi::test {

// A D-Bus daemon of the test's own (its own configuration, its own socket folder) with a stand-in for
// logind's Manager and the freedesktop screen saver on it, which records every call. One bus serves as
// both the system and the session bus. Stopped by pid when the object goes.
class FakeDesktopBus {
  public:
    // One recorded logind call, with its string arguments in order. The bus object owns the read
    // end and closes it in its destructor; copies from logindInhibits() carry the same descriptor
    // number, so a test must not close it.
    struct Inhibit {
        std::vector<std::string> args;
        int lockReadEnd = -1;  // sees end-of-file once every copy of the handed-out lock is closed
    };

    // Does not throw: each failed step returns early and leaves ready_ false, so check ok() before
    // relying on address().
    FakeDesktopBus() {
        char pattern[] = "/tmp/lumi-bus-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
               "Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << dir_.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "<allow own=\"*\"/>"
               "</policy></busconfig>\n";
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
                    "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The address may arrive in pieces, so reading goes on until a newline. If the exec fails,
        // the child exits with 127 and, because the parent has closed its own write end, read
        // returns 0 instead of blocking; address_ then stays empty.
        char buffer[512];
        std::string line;
        ssize_t n;
        while (line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
            line.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
        if (!address_.empty()) serve();
    }

    // The thread is joined before anything it uses goes away, which also makes it fine to walk
    // inhibits_ below without the mutex.
    ~FakeDesktopBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        // pid_ is -1 when construction ended before the fork or the fork failed. kill() with -1
        // would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        for (auto& i : inhibits_)
            if (i.lockReadEnd >= 0) ::close(i.lockReadEnd);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    bool ok() const { return ready_; }
    const std::string& address() const { return address_; }

    std::vector<Inhibit> logindInhibits() {
        std::lock_guard lock(mutex_);
        return inhibits_;
    }
    std::vector<std::vector<std::string>> screenSaverInhibits() {
        std::lock_guard lock(mutex_);
        return screenInhibits_;
    }
    std::vector<std::uint32_t> uninhibited() {
        std::lock_guard lock(mutex_);
        return uninhibited_;
    }
    int activityCalls() {
        std::lock_guard lock(mutex_);
        return activity_;
    }
    // Waits up to 2 s for `done`, for calls sent without waiting for an answer.
    template <class P>
    bool waitFor(P done) {
        // 200 rounds of 10 ms make the 2 s. The condition is tested before the first sleep, so one
        // that already holds costs no delay, and it runs without mutex_ held, so it may call the
        // accessors.
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // True when the lock handed out for the inhibit at `index` has been closed by every holder.
    bool lockReleased(std::size_t index) {
        // Only the lookup is done under the mutex. An index not recorded yet gives false, so this
        // can be polled through waitFor.
        int fd;
        {
            std::lock_guard lock(mutex_);
            if (index >= inhibits_.size()) return false;
            fd = inhibits_[index].lockReadEnd;
        }
        pollfd p{fd, POLLIN, 0};
        // With a zero timeout this never blocks: an open, unwritten pipe gives 0. Once the last
        // write end is closed, poll reports a hang-up and the read below returns 0.
        if (::poll(&p, 1, 0) <= 0) return false;
        char c;
        return ::read(fd, &c, 1) == 0;
    }

  private:
    void serve() {
        DBusError error;
        dbus_error_init(&error);
        // A private connection is not shared with code in this process that opens the same
        // address, and libdbus requires it to be closed explicitly before the last unref, as the
        // thread does.
        DBusConnection* c = dbus_connection_open_private(address_.c_str(), &error);
        if (!c || !dbus_bus_register(c, &error)) {
            dbus_error_free(&error);
            return;
        }
        // With this set, libdbus would end the whole test process when the connection to the
        // daemon is lost.
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        dbus_bus_request_name(c, "org.freedesktop.login1", 0, &error);
        dbus_bus_request_name(c, "org.freedesktop.ScreenSaver", 0, &error);
        dbus_error_free(&error);
        // The name requests have been answered by now, so a client started after the constructor
        // does not race them. Calls that come in before the thread runs wait in the connection.
        ready_ = true;
        thread_ = std::thread([this, c] {
            while (!stop_) {
                // Waits at most 20 ms for traffic, which bounds how long the destructor waits for
                // stop_ to be noticed.
                dbus_connection_read_write(c, 20);
                while (DBusMessage* m = dbus_connection_pop_message(c)) {
                    handle(c, m);
                    dbus_message_unref(m);
                }
            }
            dbus_connection_close(c);
            dbus_connection_unref(c);
        });
    }

    // Collects the top-level string arguments only. Others are skipped, so an index counts
    // strings, not argument positions.
    static std::vector<std::string> strings(DBusMessage* m) {
        std::vector<std::string> out;
        DBusMessageIter it;
        if (!dbus_message_iter_init(m, &it)) return out;
        do {
            if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
                const char* s = nullptr;
                // The pointer refers to memory inside the message, so the text is copied before
                // the message is released.
                dbus_message_iter_get_basic(&it, &s);
                out.emplace_back(s);
            }
        } while (dbus_message_iter_next(&it));
        return out;
    }

    // Runs on the bus thread. Messages that match no branch, such as the daemon's own signals, get
    // no record and no reply.
    void handle(DBusConnection* c, DBusMessage* m) {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit")) {
            int fds[2];
            if (::pipe(fds) != 0) return;
            reply = dbus_message_new_method_return(m);
            dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1], DBUS_TYPE_INVALID);
            ::close(fds[1]);  // the message holds its own copy
            std::lock_guard lock(mutex_);
            // Recorded before the reply is sent at the end, so a caller that has its answer finds
            // the entry already there.
            inhibits_.push_back({strings(m), fds[0]});
        } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "Inhibit")) {
            std::lock_guard lock(mutex_);
            screenInhibits_.push_back(strings(m));
            // Cookies follow the number of calls so far: the first Inhibit gets 101, the second
            // 102. Tests can match them against uninhibited().
            dbus_uint32_t cookie = 100 + static_cast<dbus_uint32_t>(screenInhibits_.size());
            reply = dbus_message_new_method_return(m);
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "UnInhibit")) {
            dbus_uint32_t cookie = 0;
            dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
            std::lock_guard lock(mutex_);
            uninhibited_.push_back(cookie);
            reply = dbus_message_new_method_return(m);
        } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "SimulateUserActivity")) {
            std::lock_guard lock(mutex_);
            ++activity_;
            if (!dbus_message_get_no_reply(m)) reply = dbus_message_new_method_return(m);
        }
        if (reply) {
            dbus_connection_send(c, reply, nullptr);
            dbus_connection_flush(c);
            dbus_message_unref(reply);
        }
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards the three lists and the counter below, which the bus thread writes and the tests
    // read.
    std::mutex mutex_;
    std::vector<Inhibit> inhibits_;
    std::vector<std::vector<std::string>> screenInhibits_;
    std::vector<std::uint32_t> uninhibited_;
    int activity_ = 0;
};

}  // namespace lumi::test
