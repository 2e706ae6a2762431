#pragma once

#include <QLocalServer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/unique_fd.h"

namespace lumi::app {

// One running program per user and display. The first launch holds a lock file in the runtime folder
// for its whole life and listens on a local socket beside it; a later launch finds the lock taken,
// hands its arguments to the running one through the socket and exits. The lock (not the socket) decides,
// so two launches racing each other never both win, and a socket left by a crash is replaced. Both files
// go when the instance ends.
// Thread: the GUI thread.
class SingleInstance {
  public:
    // The socket and lock name for this user and display, e.g. "lumitravex-1000-_0".
    static std::string name(const std::string& display);
    // The runtime folder: $XDG_RUNTIME_DIR, else the temporary folder.
    static std::string runtimeFolder();

    // Takes the lock, or reports that another instance holds it.
    static std::unique_ptr<SingleInstance> acquire(const std::string& folder, const std::string& name);
    // Hands `arguments` to the running instance; false when it could not be reached in time.
    static bool handOver(const std::string& folder, const std::string& name, const QStringList& arguments);

    // Starts listening; `onArguments` gets every later launch's arguments.
    bool listen(std::function<void(const QStringList&)> onArguments);
    // Stops listening and removes the socket and the lock file, for an end that skips the destructors
    // (the X server's loss); the destructor does the same. Idempotent.
    void release();
    ~SingleInstance();

  private:
    SingleInstance(std::string path, std::string lockPath, platform::UniqueFd lock)
        : path_(std::move(path)), lockPath_(std::move(lockPath)), lock_(std::move(lock)) {}

    std::string path_;  // the socket's
    std::string lockPath_;
    platform::UniqueFd lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace lumi::app
