#pragma once

#include <memory>
#include <string>

#include <dbus/dbus.h>
#include <tl/expected.hpp>

namespace lumi::platform {

// What the platform's desktop-bus clients share: owned connections, messages and errors, and one way to
// open a private connection. Only .cpp files of the platform layer include this (.ci/edges).

struct DBusConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using DBusConnectionPtr = std::unique_ptr<DBusConnection, DBusConnectionCloser>;

struct DBusMessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using DBusMessagePtr = std::unique_ptr<DBusMessage, DBusMessageUnref>;

// A DBusError freed when it goes out of scope.
class DBusErrorHolder {
  public:
    DBusErrorHolder() { dbus_error_init(&error_); }
    ~DBusErrorHolder() { dbus_error_free(&error_); }
    DBusErrorHolder(const DBusErrorHolder&) = delete;
    DBusErrorHolder& operator=(const DBusErrorHolder&) = delete;
    DBusError* get() { return &error_; }
    // "name: message", or "unknown" when the call set none.
    std::string text() const;

  private:
    DBusError error_;
};

// A private connection to the bus at `address` (registered on it), or with none to the desktop's bus of
// that type. The session bus is only used when one is configured: libdbus would otherwise try to start
// one. Losing the connection never ends the process. The reason when there is none.
[[nodiscard]] tl::expected<DBusConnectionPtr, std::string> openPrivateBus(DBusBusType type,
                                                                          const std::string& address);

// Sends `request` and waits at most `timeoutMs` for the answer. The reason when there is none.
[[nodiscard]] tl::expected<DBusMessagePtr, std::string> callAndWait(DBusConnection* connection,
                                                                    DBusMessage* request, int timeoutMs);

}  // namespace lumi::platform
