#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/log/log.h"

namespace lumi::app {

namespace {

using platform::Log;

// Arguments travel as one line of NUL-separated UTF-8 fields, ended by a newline.
QByteArray encode(const QStringList& arguments) {
    QByteArray bytes;
    for (const auto& argument : arguments) {
        bytes += argument.toUtf8();
        bytes += '\0';
    }
    bytes += '\n';
    return bytes;
}

QStringList decode(QByteArray bytes) {
    QStringList arguments;
    if (bytes.endsWith('\n')) bytes.chop(1);
    for (const auto& field : bytes.split('\0'))
        if (!field.isEmpty()) arguments << QString::fromUtf8(field);
    return arguments;
}

}  // namespace

std::string SingleInstance::name(const std::string& display) {
    std::string safe;
    for (char c : display) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.') ? c : '_';
    return "lumitravex-" + std::to_string(::getuid()) + "-" + (safe.empty() ? "none" : safe);
}

std::string SingleInstance::runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    return std::filesystem::temp_directory_path().string();
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& folder, const std::string& name) {
    const std::string lockPath = folder + "/" + name + ".lock";
    // The holder removes the lock file on its way out: a launch that opened the file just before may then
    // lock a file no longer at the path, so the lock counts only while the path still names that file.
    for (int attempt = 0; attempt < 10; ++attempt) {
        platform::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            Log::session().error("cannot open the instance lock {}: errno {}", lockPath, errno);
            // Without a lock file we cannot tell: run, rather than never start.
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(folder + "/" + name, "", platform::UniqueFd()));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd.get(), &locked) == 0 && ::lstat(lockPath.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(folder + "/" + name, lockPath, std::move(fd)));
    }
    Log::session().error("the instance lock {} kept changing under us", lockPath);
    return nullptr;
}

bool SingleInstance::handOver(const std::string& folder, const std::string& name,
                              const QStringList& arguments) {
    // The running one may still be starting: it listens soon after taking the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(folder + "/" + name));
        if (socket.waitForConnected(500)) {
            socket.write(encode(arguments));
            const bool written = socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
            return written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool SingleInstance::listen(std::function<void(const QStringList&)> onArguments) {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket file here is a crashed run's.
    QLocalServer::removeServer(QString::fromStdString(path_));
    if (!server_->listen(QString::fromStdString(path_))) {
        Log::session().error("cannot listen on {}: {}", path_, server_->errorString().toStdString());
        return false;
    }
    auto handler = std::make_shared<std::function<void(const QStringList&)>>(std::move(onArguments));
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, handler] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, handler] {
                // A line at most 64 KiB long; anything else is not ours and is dropped.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64 * 1024) socket->abort();
                    return;
                }
                const QStringList arguments = decode(socket->readLine(64 * 1024));
                socket->disconnectFromServer();
                if (*handler) (*handler)(arguments);
            });
        }
    });
    return true;
}

void SingleInstance::release() {
    if (server_) {
        server_->close();  // removes the socket file
        server_.reset();
    }
    // Removed while still locked, so that no launch can take a lock on a file we are about to remove.
    if (lock_ && !lockPath_.empty()) ::unlink(lockPath_.c_str());
    lock_ = platform::UniqueFd();
}

SingleInstance::~SingleInstance() {
    release();
}

}  // namespace lumi::app
