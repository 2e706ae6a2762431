/*
 * Follows two lock signals, the desktop screensaver's and logind's LockedHint, and reports the
 * screen as locked while either is set. The constructor opens both buses, subscribes on the ones
 * that answer and starts a thread if at least one did. That thread pulls messages from the buses,
 * handle() picks out the relevant signals, and update() changes a flag and queues the callback if
 * the combined state flipped. The two flags are shared with callers of locked() and sit behind one
 * mutex; the destructor joins the thread before the connections go.
 */
#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dbus/dbus_support.h"
#include "platform/log/log.h"
#include "platform/session/screen_lock_monitor.h"

namespace lumi::platform {
namespace {

using ConnectionPtr = DBusConnectionPtr;
using MessagePtr = DBusMessagePtr;

ConnectionPtr connect(const std::string& address, DBusBusType type, const char* name) {
    auto connection = openPrivateBus(type, address);
    if (!connection) {
        Log::session().info("Screen lock: no {} bus ({}), its lock state is not followed", name,
                            connection.error());
        return nullptr;
    }
    return std::move(*connection);
}

// False, with `out` untouched, if the value is not a variant holding a boolean.
bool readBool(DBusMessageIter* variant, bool& out) {
    if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_VARIANT) return false;
    DBusMessageIter inner;
    dbus_message_iter_recurse(variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return false;
    // libdbus writes a boolean as a 32-bit dbus_bool_t, so it cannot be read straight into a C++
    // bool.
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&inner, &value);
    out = value;
    return true;
}

class DBusScreenLockMonitor final : public ScreenLockMonitor {
  public:
    DBusScreenLockMonitor(std::shared_ptr<Queue> queue, std::function<void(bool)> onChange, Buses buses)
        : queue_(std::move(queue)), onChange_(std::move(onChange)) {
        session_ = connect(buses.session, DBUS_BUS_SESSION, "session");
        system_ = connect(buses.system, DBUS_BUS_SYSTEM, "system");
        if (session_) {
            for (const char* iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
                const std::string rule =
                    std::string("type='signal',interface='") + iface + "',member='ActiveChanged'";
                // With no error argument the call does not wait for the bus's answer; the flush
                // below sends the queued rules.
                dbus_bus_add_match(session_.get(), rule.c_str(), nullptr);
            }
            dbus_connection_flush(session_.get());
        }
        if (system_) watchLogind();
        running_ = session_ || system_;
        // Started last: the thread reads the connections and sessionPath_ without a lock, so they
        // must be final by now.
        if (running_) thread_ = std::thread([this] { run(); });
    }

    ~DBusScreenLockMonitor() override {
        // run() sees the flag between rounds, each of which can wait about 50 ms per connected
        // bus, so the join may take that long.
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    bool locked() const override {
        std::lock_guard lock(mutex_);
        return screensaver_ || lockedHint_;
    }

  private:
    // Finds the logind session of this process and subscribes to its property changes. Without
    // one, sessionPath_ stays empty, which equals no D-Bus path, so handle() drops every
    // PropertiesChanged.
    void watchLogind() {
        MessagePtr call(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "GetSessionByPID"));
        const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
        dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
        auto reply = callAndWait(system_.get(), call.get(), 2000);
        DBusErrorHolder error;
        const char* path = nullptr;
        if (!reply || !dbus_message_get_args(reply->get(), error.get(), DBUS_TYPE_OBJECT_PATH, &path,
                                             DBUS_TYPE_INVALID)) {
            // Either the call failed, or it was answered without an object path; each case has its
            // own error text.
            Log::session().info("Screen lock: no logind session ({})", reply ? error.text() : reply.error());
            return;
        }
        // `path` points into the reply, so it is copied while the reply is alive.
        sessionPath_ = path;
        const std::string rule =
            "type='signal',interface='org.freedesktop.DBus.Properties',member="
            "'PropertiesChanged',path='" +
            sessionPath_ + "'";
        dbus_bus_add_match(system_.get(), rule.c_str(), nullptr);
        dbus_connection_flush(system_.get());
    }

    void run() {
        while (running_) {
            // Set if at least one bus is still connected; the thread goes on with one bus after
            // the other is lost.
            bool alive = false;
            for (DBusConnection* c : {session_.get(), system_.get()}) {
                if (!c || !dbus_connection_get_is_connected(c)) continue;
                alive = true;
                // Waits up to 50 ms for traffic and queues what arrives; the loop below then
                // empties that queue.
                dbus_connection_read_write(c, 50);
                while (DBusMessage* raw = dbus_connection_pop_message(c)) handle(MessagePtr(raw));
            }
            if (!alive) {
                Log::session().info("Screen lock: the buses went away, the lock state is no longer followed");
                return;
            }
        }
    }

    void handle(MessagePtr message) {
        DBusMessage* m = message.get();
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_SIGNAL) return;
        const char* iface = dbus_message_get_interface(m);
        const char* member = dbus_message_get_member(m);
        if (!iface || !member) return;
        if (std::strcmp(member, "ActiveChanged") == 0 &&
            (std::strcmp(iface, "org.freedesktop.ScreenSaver") == 0 ||
             std::strcmp(iface, "org.gnome.ScreenSaver") == 0)) {
            dbus_bool_t active = FALSE;
            // A signal with other arguments leaves the flag as it was.
            if (dbus_message_get_args(m, nullptr, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_INVALID))
                update([&] { screensaver_ = active; });
            return;
        }
        const char* path = dbus_message_get_path(m);
        if (std::strcmp(member, "PropertiesChanged") != 0 || !path || sessionPath_ != path) return;
        DBusMessageIter args;
        if (!dbus_message_iter_init(m, &args)) return;
        dbus_message_iter_next(&args);  // the interface's name
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) return;
        DBusMessageIter dict;
        dbus_message_iter_recurse(&args, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&dict, &entry);
            if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
            const char* name = nullptr;
            dbus_message_iter_get_basic(&entry, &name);
            dbus_message_iter_next(&entry);
            bool value = false;
            if (name && std::strcmp(name, "LockedHint") == 0 && readBool(&entry, value))
                update([&] { lockedHint_ = value; });
        }
    }

    template <typename F>
    void update(F&& change) {
        // Example: with the screensaver active, LockedHint turning true gives before = after =
        // true, and nothing is queued.
        bool before, after;
        {
            std::lock_guard lock(mutex_);
            before = screensaver_ || lockedHint_;
            change();
            after = screensaver_ || lockedHint_;
        }
        if (before == after || !onChange_) return;
        Log::session().info("Screen lock: {}", after ? "locked" : "unlocked");
        // Queued outside the mutex, and with its own copy of the callback, so the task needs
        // nothing from the monitor.
        queue_->async([onChange = onChange_, after] { onChange(after); });
    }

    std::shared_ptr<Queue> queue_;
    std::function<void(bool)> onChange_;
    ConnectionPtr session_;
    ConnectionPtr system_;
    std::string sessionPath_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    bool screensaver_ = false;
    bool lockedHint_ = false;
};

}  // namespace

std::unique_ptr<ScreenLockMonitor> ScreenLockMonitor::start(std::shared_ptr<Queue> queue,
                                                            std::function<void(bool)> onChange, Buses buses) {
    dbus_threads_init_default();
    return std::make_unique<DBusScreenLockMonitor>(std::move(queue), std::move(onChange), std::move(buses));
}

}  // namespace lumi::platform
