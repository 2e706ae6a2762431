/*
 * Reports lock, activity and sleep changes from logind and the desktop's screensavers to handlers
 * on a queue. start() opens both buses, asks for the current state with blocking calls, subscribes
 * to the signals and returns that state; a thread then takes over the connections. run() waits in
 * poll(), handle() and propertiesChanged() turn signals into state, and post() queues the matching
 * handler. Locked means that logind or a screensaver says so. stop() silences tasks still queued,
 * wakes and joins the thread and then frees the connections, in that order; start() calls it
 * first, so a watcher can be started again.
 */
#include "platform/system/session_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <dbus/dbus.h>

#include "platform/dbus/dbus_support.h"
#include "platform/log/log.h"
#include "platform/queue/queue.h"

namespace lumi::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Limit for each blocking call; start() can make six in a row: two to find the session, two for
// its properties and one per screensaver.
constexpr int kCallTimeoutMs = 1000;

using ConnectionPtr = DBusConnectionPtr;
using MessagePtr = DBusMessagePtr;

ConnectionPtr connect(const std::string& address, DBusBusType type, const char* what) {
    auto connection = openPrivateBus(type, address);
    if (!connection) {
        Log::session().info("{} bus unavailable ({}): its lock and wake signals are not followed", what,
                            connection.error());
        return nullptr;
    }
    return std::move(*connection);
}

// Takes ownership of `request`, so a caller must not touch it afterwards. Null when the call
// fails.
MessagePtr call(DBusConnection* connection, DBusMessage* request) {
    MessagePtr owned(request);
    auto reply = callAndWait(connection, request, kCallTimeoutMs);
    if (!reply) {
        Log::session().debug("D-Bus call failed: {}", reply.error());
        return nullptr;
    }
    return std::move(*reply);
}

std::optional<bool> readBoolVariant(DBusMessageIter* variant) {
    if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return std::nullopt;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&inner, &value);
    return value != FALSE;
}

std::optional<bool> getBoolProperty(DBusConnection* connection, const std::string& path, const char* name) {
    DBusMessage* request = dbus_message_new_method_call(kLogind, path.c_str(), kProperties, "Get");
    // libdbus takes the address of a string pointer, not the string itself, so the constant needs
    // a variable.
    const char* interface = kSession;
    dbus_message_append_args(request, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    auto reply = call(connection, request);
    if (!reply) return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply.get(), &iter)) return std::nullopt;
    return readBoolVariant(&iter);
}

std::optional<std::string> objectPathReply(DBusMessage* request, DBusConnection* connection) {
    auto reply = call(connection, request);
    if (!reply) return std::nullopt;
    const char* path = nullptr;
    if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) ||
        !path)
        return std::nullopt;
    // `path` points into the reply, which is released on return, hence the copy.
    return std::string(path);
}

// Our logind session: by process, else by XDG_SESSION_ID (a process outside any session, e.g. started
// by a service manager, still belongs to the user's graphical session through it).
std::optional<std::string> sessionPath(DBusConnection* connection) {
    const dbus_uint32_t pid = static_cast<dbus_uint32_t>(::getpid());
    DBusMessage* byPid = dbus_message_new_method_call(kLogind, kLogindPath, kManager, "GetSessionByPID");
    dbus_message_append_args(byPid, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    if (auto path = objectPathReply(byPid, connection)) return path;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return std::nullopt;
    DBusMessage* byId = dbus_message_new_method_call(kLogind, kLogindPath, kManager, "GetSession");
    dbus_message_append_args(byId, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID);
    return objectPathReply(byId, connection);
}

// Without an error argument the rule is only queued: flush so the bus routes signals from now on.
void addMatch(DBusConnection* connection, const std::string& rule) {
    dbus_bus_add_match(connection, rule.c_str(), nullptr);
    dbus_connection_flush(connection);
}

class DbusSessionWatcher final : public SessionWatcher {
  public:
    explicit DbusSessionWatcher(SessionWatcherOptions options) : options_(std::move(options)) {
        // Sets up libdbus's locking before the first connection: connections opened on the
        // caller's thread are later used on the watcher's.
        dbus_threads_init_default();
    }
    ~DbusSessionWatcher() override { stop(); }

    State start(std::shared_ptr<Queue> queue, Handlers handlers) override {
        stop();
        State state;
        system_ = connect(options_.systemBus, DBUS_BUS_SYSTEM, "system");
        session_ = connect(options_.sessionBus, DBUS_BUS_SESSION, "session");
        if (system_) {
            if (auto path = sessionPath(system_.get())) {
                sessionPath_ = *path;
                // If logind does not answer, the session counts as unlocked and active.
                logindLocked_ = getBoolProperty(system_.get(), *path, "LockedHint").value_or(false);
                state.active = getBoolProperty(system_.get(), *path, "Active").value_or(true);
                addMatch(system_.get(), "type='signal',interface='" + std::string(kProperties) +
                                            "',member='PropertiesChanged',path='" + *path + "'");
            } else {
                Log::session().info("logind session unavailable: lock state follows the screensaver only");
            }
            // Comes from logind's manager object, not from a session, so sleep is followed even
            // when no session was found.
            addMatch(system_.get(), "type='signal',interface='" + std::string(kManager) +
                                        "',member='PrepareForSleep',path='" + kLogindPath + "'");
        }
        if (session_) {
            for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
                // One name serves as bus name and interface, and gives the object path:
                // "org.gnome.ScreenSaver" becomes "/org/gnome/ScreenSaver".
                std::string path = "/" + std::string(name);
                for (auto& c : path)
                    if (c == '.') c = '/';
                DBusMessage* request = dbus_message_new_method_call(name, path.c_str(), name, "GetActive");
                if (auto reply = call(session_.get(), request)) {
                    dbus_bool_t active = FALSE;
                    if (dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &active,
                                              DBUS_TYPE_INVALID))
                        saverActive_ = saverActive_ || active;
                }
                addMatch(session_.get(),
                         "type='signal',interface='" + std::string(name) + "',member='ActiveChanged'");
            }
        }
        state.locked = logindLocked_ || saverActive_;
        if (!system_ && !session_) return state;

        shared_ = std::make_shared<Shared>();
        shared_->queue = std::move(queue);
        shared_->handlers = std::move(handlers);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Last step: the thread uses the connections, wake_ and shared_ without a lock, so they
        // must be set before it starts.
        thread_ = std::thread([this] { run(); });
        return state;
    }

    void stop() override {
        // Tasks already queued check this flag before they run a handler. It is set before the
        // join, so that nothing the thread posts meanwhile gets through.
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            shared_->stopped = true;
        }
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // Makes wake_ readable, which ends poll(). run() never reads the counter, so a write
            // that comes before poll() starts still ends the next wait at once.
            [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        // The thread is gone by now, so what it used can be released; wake_ goes back to -1 so
        // that a second stop() does not close it twice.
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
        shared_.reset();
        system_.reset();
        session_.reset();
        sessionPath_.clear();
        logindLocked_ = saverActive_ = false;
    }

  private:
    // What queued tasks need, held by shared_ptr so that it outlives the watcher if a task is
    // still waiting. Each start() that finds a bus makes a new one: tasks of an earlier run hold
    // their own block with `stopped` set, and cannot reach the new handlers.
    struct Shared {
        std::shared_ptr<Queue> queue;
        Handlers handlers;
        std::mutex mutex;
        bool stopped = false;
    };

    void post(std::function<void(Handlers&)> task) {
        auto shared = shared_;
        shared->queue->async([shared, task = std::move(task)] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopped) return;
            }
            // The mutex is released by now, so a handler that calls stop(), which takes the same
            // mutex, does not deadlock on it. A handler that got past the check can still be
            // running when stop() returns.
            task(shared->handlers);
        });
    }

    // The watcher's own thread: waits on both buses and the stop event.
    void run() {
        for (;;) {
            // Messages read while waiting for a reply sit in the queue already; poll would not see them.
            for (auto* c : {system_.get(), session_.get()})
                if (c) drain(c);
            // Rebuilt each round because lost() may have dropped a connection. owners[i] belongs
            // to fds[i]; wake_ comes last and has no owner.
            std::vector<pollfd> fds;
            std::vector<DBusConnection*> owners;
            for (auto* c : {system_.get(), session_.get()}) {
                int fd = -1;
                if (c && dbus_connection_get_unix_fd(c, &fd) && fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    owners.push_back(c);
                }
            }
            fds.push_back({wake_, POLLIN, 0});
            // No timeout: the thread sleeps until a bus or wake_ has something. EINTR is just an
            // interrupted wait.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds.back().revents) return;
            for (std::size_t i = 0; i < owners.size(); ++i) {
                if (!fds[i].revents) continue;
                // Reads without blocking into libdbus's queue; drain() handles the messages at the
                // start of the next round.
                if (!dbus_connection_read_write(owners[i], 0) ||
                    !dbus_connection_get_is_connected(owners[i])) {
                    lost(owners[i]);
                    continue;
                }
            }
            if (!system_ && !session_) return;
        }
    }

    void drain(DBusConnection* connection) {
        while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
            MessagePtr message(raw);
            handle(message.get());
        }
    }

    void lost(DBusConnection* connection) {
        Log::session().info("{} bus went away: its lock and wake signals are no longer followed",
                            connection == system_.get() ? "system" : "session");
        if (connection == system_.get()) system_.reset();
        if (connection == session_.get()) session_.reset();
    }

    void handle(DBusMessage* message) {
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return;
        // The views point into the message, which drain() keeps alive until handle() returns.
        // libdbus gives null for an absent field, and a string_view must not be built from null.
        const std::string_view interface =
            dbus_message_get_interface(message) ? dbus_message_get_interface(message) : "";
        const std::string_view member =
            dbus_message_get_member(message) ? dbus_message_get_member(message) : "";
        if (interface == kManager && member == "PrepareForSleep") {
            dbus_bool_t sleeping = TRUE;
            if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID))
                return;
            // logind sends true before sleep and false after it: false leads to onSleep(false) and
            // then onWake(), in one task.
            const bool goingToSleep = sleeping != FALSE;
            post([goingToSleep](Handlers& h) {
                if (h.onSleep) h.onSleep(goingToSleep);
                if (!goingToSleep && h.onWake) h.onWake();
            });
        } else if (member == "ActiveChanged" &&
                   (interface == "org.freedesktop.ScreenSaver" || interface == "org.gnome.ScreenSaver")) {
            dbus_bool_t active = FALSE;
            if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_INVALID))
                return;
            saverActive_ = active != FALSE;
            // Posted for each signal, also when the result is unchanged: with logindLocked_ true,
            // a screensaver that stops posts true again.
            const bool locked = logindLocked_ || saverActive_;
            post([locked](Handlers& h) {
                if (h.onLocked) h.onLocked(locked);
            });
        } else if (interface == kProperties && member == "PropertiesChanged") {
            propertiesChanged(message);
        }
    }

    // The signal carries the interface name, an array of name and variant pairs, and a list of
    // invalidated names, which is not read. One message can hold both LockedHint and Active; each
    // posts its own task, in the order of the entries.
    void propertiesChanged(DBusMessage* message) {
        DBusMessageIter iter;
        if (!dbus_message_iter_init(message, &iter) ||
            dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING)
            return;
        const char* interface = nullptr;
        dbus_message_iter_get_basic(&iter, &interface);
        // The match rule filters by object path, not by the interface whose properties changed, so
        // that is checked here.
        if (!interface || std::string_view(interface) != kSession) return;
        if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
            return;
        DBusMessageIter entries;
        dbus_message_iter_recurse(&iter, &entries);
        while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&entries, &entry);
            const char* key = nullptr;
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
                dbus_message_iter_get_basic(&entry, &key);
                dbus_message_iter_next(&entry);
                const auto value = readBoolVariant(&entry);
                if (key && value && std::string_view(key) == "LockedHint") {
                    logindLocked_ = *value;
                    const bool locked = logindLocked_ || saverActive_;
                    post([locked](Handlers& h) {
                        if (h.onLocked) h.onLocked(locked);
                    });
                } else if (key && value && std::string_view(key) == "Active") {
                    const bool active = *value;
                    post([active](Handlers& h) {
                        if (h.onActive) h.onActive(active);
                    });
                }
            }
            dbus_message_iter_next(&entries);
        }
    }

    const SessionWatcherOptions options_;
    // Used by start() on the caller's thread, then by the watcher's thread until stop() has joined
    // it; no lock guards them.
    ConnectionPtr system_;
    ConnectionPtr session_;
    std::string sessionPath_;
    // Written at start, then only on the watcher's thread.
    bool logindLocked_ = false;
    bool saverActive_ = false;
    std::shared_ptr<Shared> shared_;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SessionWatcher> makeDbusSessionWatcher(SessionWatcherOptions options) {
    return std::make_unique<DbusSessionWatcher>(std::move(options));
}

}  // namespace lumi::platform
