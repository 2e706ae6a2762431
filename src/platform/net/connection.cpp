/*
 * Runs one stream connection, TCP or Unix-domain, on a serial queue. start() posts launch(), which
 * goes straight to becomeReady() with a descriptor in hand, or else resolves the host, tries its
 * addresses and repeats while the peer may still appear. serviceReceive() answers one receive at a
 * time, from a read-ahead buffer or straight into the caller's buffer, and readDone() calls it
 * again after each read. Sends queue up under the mutex and are drained in batches by pump() and
 * written(), each calling the other. finish() puts a running connection into its final state and
 * fails what is still waiting.
 */
#include "platform/net/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "platform/log/log.h"
#include "platform/net/socket_options.h"
#include "platform/queue/on_queue.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/unique_fd.h"

namespace lumi::platform {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;              // read-ahead beyond what a receive asks for
constexpr std::size_t kKeptBufferLimit = 4 * 1024 * 1024;  // a larger idle read buffer is given back
// These two bound the gathering of small sends into one write; a single send above the byte limit
// still goes out, as a batch of its own.
constexpr std::size_t kMaxGatherBuffers = 64;
constexpr std::size_t kMaxGatherBytes = 256 * 1024;
constexpr auto kRetryDelay = std::chrono::seconds(1);

bool isTerminal(const Connection::State& s) {
    return std::holds_alternative<Connection::Failed>(s) || std::holds_alternative<Connection::Cancelled>(s);
}

const char* interfaceTypeName(InterfaceType type) {
    switch (type) {
        case InterfaceType::wiredEthernet:
            return "wired Ethernet";
        case InterfaceType::wifi:
            return "Wi-Fi";
        case InterfaceType::loopback:
            return "loopback";
        case InterfaceType::usb:
            return "USB";
        case InterfaceType::other:
            break;
    }
    return "other";
}

NetError cancelledError() {
    return NetError::fromErrno(ECANCELED);
}

// Errors after which the peer may still appear: keep the connection waiting and try again.
bool worthRetrying(const std::error_code& raw) {
    // The resolver's codes are compared as they came, because they belong to asio's own error
    // categories. A timeout is not in the list, so it ends the connection instead of leading to
    // another attempt.
    const auto ec = NetError::from(raw).code;
    return ec == std::errc::connection_refused || ec == std::errc::network_unreachable ||
           ec == std::errc::host_unreachable || raw == asio::error::host_not_found ||
           raw == asio::error::host_not_found_try_again || raw == asio::error::no_data;
}
}  // namespace

// The working state of a connection. Pending operations and posted tasks capture the shared
// Connection, which keeps this struct alive until they have run; that is why most functions here
// take `self`.
struct Connection::Impl {
    // At most one request exists at a time. A plain receive sets `handler` and leaves
    // `filledHandler` empty, and serviceReceive() tells the two kinds apart by the latter.
    struct Request {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveHandler handler;
        FilledHandler filledHandler;  // set: a receiveInto of `minimum` bytes into `into`
    };
    // One queued send. A final item carries no data: when it reaches the front with nothing left
    // to write before it, pump() shuts down the sending side.
    struct Outgoing {
        Bytes data;
        SendCompletion done;
        bool final = false;
    };

    Impl(std::string h, std::uint16_t p, std::string u, ConnectionParameters params, int fd)
        : host(std::move(h)), port(p), unixPath(std::move(u)), parameters(std::move(params)), adoptedFd(fd) {}

    const std::string host;
    const std::uint16_t port;
    const std::string unixPath;  // set for makeUnix()
    const ConnectionParameters parameters;
    UniqueFd adoptedFd;     // guarded by mutex until start
    Bytes handedOverInput;  // bytes a previous owner read ahead; delivered first (queue only after start)
    std::function<void()> onAwaitingPeer;         // set before start, then queue only
    std::atomic<std::uint64_t> receivedBytes{0};  // any thread

    // Guarded by mutex.
    mutable std::mutex mutex;
    bool started = false;
    // Weak, so the connection does not keep its queue alive. Once the queue is gone, post() drops
    // its task and a receive is answered with ENOTCONN.
    std::weak_ptr<SerialQueue> queue;
    State state = Setup{};
    StateHandler stateHandler;
    std::optional<PathFacts> path;
    std::string remote;
    std::deque<Outgoing> outgoing;
    // True from the moment someone claims the pump until the queue of sends is found empty or the
    // connection has ended. It keeps two writes from running at once, which could mix their bytes
    // on the stream.
    bool writeActive = false;
    bool finalQueued = false;
    // Bytes accepted and not yet written, those in `outgoing` and in `inflight` together. Moving
    // an item from one to the other therefore leaves it unchanged.
    std::size_t unsent = 0;
    std::optional<NetError> terminalError;
    std::vector<Bytes> keptWritten;  // for takeWrittenBuffer, the latest last
    // The sum of the capacities in `keptWritten`, not of the sizes. Whatever adds or removes a
    // buffer has to count it the same way.
    std::size_t writtenBytes = 0;

    // Touched only on the queue. The context is declared first so that it outlives the objects made on it.
    std::shared_ptr<asio::io_context> context;
    std::unique_ptr<asio::ip::tcp::socket> socket;
    std::unique_ptr<asio::ip::tcp::resolver> resolver;
    std::unique_ptr<asio::steady_timer> timer;
    // Stays true after the connection has ended, so the receive loop looks at the final state
    // before it relies on this.
    bool connected = false;
    bool unixDomain = false;  // a Unix-domain socket: no TCP options, no IP endpoints
    bool timedOut = false;
    std::vector<Outgoing> inflight;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    // Received bytes in [begin, end) of storage[0, capacity). Storage is never zero-filled: capacity not
    // yet read into costs no resident memory. Given back when idle above a limit and when the connection
    // ends.
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t capacity = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool endOfStream = false;
    // At most one read is under way, whether into `storage` or `into`. A receive that needs more
    // bytes meanwhile is served when readDone() runs.
    bool reading = false;
    bool delivering = false;
    std::optional<Request> request;
    // A receiveInto's buffer and the bytes in it so far; kept while a read into it is under way.
    Bytes into;
    std::size_t filled = 0;

    std::shared_ptr<SerialQueue> lockQueue() const {
        std::lock_guard lock(mutex);
        return queue.lock();
    }
    // Returns false when the queue is gone; the task is then destroyed without having run.
    bool post(Task task) const {
        auto q = lockQueue();
        if (!q) return false;
        q->async(std::move(task));
        return true;
    }

    // ---- state
    void report(const std::shared_ptr<Connection>& self, State s) {
        // The handler is looked up when the task runs, so one that was replaced in the meantime is
        // not called. It is copied and called outside the mutex, so it can call state() or send()
        // without a deadlock.
        post([self, s = std::move(s)] {
            StateHandler handler;
            {
                std::lock_guard lock(self->impl_->mutex);
                handler = self->impl_->stateHandler;
            }
            if (handler) handler(s);
        });
    }

    void setState(const std::shared_ptr<Connection>& self, State s) {
        {
            std::lock_guard lock(mutex);
            // A final state is not left again. An equal state is not reported twice, so retries
            // that keep failing with the same error announce Waiting once.
            if (isTerminal(state) || state == s) return;
            state = s;
        }
        report(self, std::move(s));
    }

    // Ends the connection with a final state; every queued send fails with `error`.
    void finish(const std::shared_ptr<Connection>& self, State final, NetError error) {
        std::deque<Outgoing> dropped;
        {
            std::lock_guard lock(mutex);
            if (isTerminal(state)) return;
            state = final;
            terminalError = error;
            dropped.swap(outgoing);
            // Only the items still queued are subtracted here. A batch already handed to a write
            // is subtracted by written() when that write completes.
            for (const auto& o : dropped) unsent -= o.data.size();
            std::vector<Bytes>().swap(keptWritten);
            writtenBytes = 0;
        }
        // The report is queued before the socket closes, so it runs before the aborted operations'
        // completions (the queue is first in, first out).
        report(self, std::move(final));
        std::error_code ignored;
        // Cancelling and closing make the pending operations complete with an error. Their
        // completions find the final state and start nothing new.
        if (timer) timer->cancel();
        if (resolver) resolver->cancel();
        if (socket) socket->close(ignored);
        for (auto& o : dropped)
            if (o.done) post([done = std::move(o.done), error] { done(error); });
        // A receive that is still waiting learns of the failure this way, or is dropped without a
        // call after a cancel.
        post([self] { self->impl_->serviceReceive(self); });
    }

    // ---- connecting
    void launch(const std::shared_ptr<Connection>& self, std::shared_ptr<asio::io_context> io) {
        UniqueFd fd;
        {
            std::lock_guard lock(mutex);
            // A cancel() made on the queue runs at once and so can come before this task; nothing
            // must be opened then.
            if (isTerminal(state)) return;
            fd = std::move(adoptedFd);
        }
        context = std::move(io);
        socket = std::make_unique<asio::ip::tcp::socket>(*context);
        timer = std::make_unique<asio::steady_timer>(*context);
        setState(self, Preparing{});
        if (!fd && !unixPath.empty()) {
            const int connected = connectUnix();
            if (connected < 0) {
                auto error = NetError::fromErrno(-connected);
                // There is no Waiting for a Unix-domain path: where a refused TCP connection is
                // tried again, a missing listener here fails the connection at once.
                finish(self, Failed{error}, error);
                return;
            }
            fd = UniqueFd(connected);
        }
        if (fd) {
            sockaddr_storage name{};
            socklen_t length = sizeof name;
            const bool known = getsockname(fd.get(), reinterpret_cast<sockaddr*>(&name), &length) == 0;
            const bool v6 = known && name.ss_family == AF_INET6;
            unixDomain = known && name.ss_family == AF_UNIX;
            std::error_code ec;
            // An adopted descriptor can be of any family, so the family was asked of the socket
            // itself. A Unix-domain one is registered as IPv4, since asio's TCP type has no
            // protocol value for it; reading and writing the stream do not depend on that value.
            socket->assign(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd.get(), ec);
            // Ownership passes only when the assignment worked. Releasing after a failure would
            // leak the descriptor, and keeping it after a success would close it twice.
            if (!ec) fd.release();  // the socket owns it now
            if (ec) {
                finish(self, Failed{NetError::from(ec)}, NetError::from(ec));
                return;
            }
            // The bytes go into the read buffer before any read starts, which puts them ahead of
            // what the socket still holds. They are not added to receivedBytes, because handOver()
            // has already copied a count that includes them.
            if (!handedOverInput.empty()) {
                makeRoom(handedOverInput.size());
                std::memcpy(storage.get(), handedOverInput.data(), handedOverInput.size());
                end = handedOverInput.size();
                Bytes().swap(handedOverInput);
            }
            becomeReady(self);
            return;
        }
        resolver = std::make_unique<asio::ip::tcp::resolver>(*context);
        attempt(self);
    }

    // A connected Unix-domain socket, or -errno. Non-blocking, so a full backlog fails rather than
    // stalling the queue.
    int connectUnix() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for a terminating zero, which the zeroed struct supplies. With the
        // 108 bytes Linux gives sun_path, the longest path accepted is 107 bytes.
        if (unixPath.size() >= sizeof address.sun_path) return -ENAMETOOLONG;
        std::memcpy(address.sun_path, unixPath.data(), unixPath.size());
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return -errno;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return -errno;
        return fd.release();
    }

    void attempt(const std::shared_ptr<Connection>& self) {
        // The name is resolved afresh on each attempt, so a host that has changed its address
        // while the connection was waiting is found.
        resolver->async_resolve(
            host, std::to_string(port), asio::ip::resolver_base::numeric_service,
            [self](const std::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                auto& impl = *self->impl_;
                if (impl.terminal()) return;
                if (ec) {
                    impl.retryOrFail(self, ec);
                    return;
                }
                impl.connectTo(self, results);
            });
    }

    void connectTo(const std::shared_ptr<Connection>& self,
                   const asio::ip::tcp::resolver::results_type& results) {
        timedOut = false;
        endpoints.clear();
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        // One deadline covers all the addresses of this attempt together. The time spent resolving
        // the name is not part of it.
        timer->expires_after(parameters.connectionTimeout);
        timer->async_wait([self](const std::error_code& ec) {
            auto& impl = *self->impl_;
            // An error means the timer was cancelled or set anew. The check of `connected` covers
            // an expiry that was already queued when the connection succeeded.
            if (ec || impl.terminal() || impl.connected) return;
            impl.timedOut = true;
            std::error_code ignored;
            impl.socket->close(ignored);
        });
        // The code passed in is what gets reported when the list of addresses is empty, and it is
        // one of those worth retrying.
        connectNext(self, 0, asio::error::host_not_found);
    }

    // Tries the resolved addresses in order, each on a fresh socket bound to the required interface.
    void connectNext(const std::shared_ptr<Connection>& self, std::size_t index, std::error_code last) {
        if (index >= endpoints.size()) {
            // The deadline has to go first, since retryOrFail() uses the same timer for its pause.
            // When several addresses failed, the error of the last one decides whether another
            // attempt follows.
            timer->cancel();
            retryOrFail(self, last);
            return;
        }
        const auto endpoint = endpoints[index];
        std::error_code ec;
        // An open socket cannot be opened again, and the next address may be of the other family,
        // so each try begins with a new descriptor.
        socket->close(ec);
        socket->open(endpoint.protocol(), ec);
        if (!ec && parameters.requiredInterfaceType) {
            // A failure to bind ends the connection without trying the remaining addresses, so it
            // cannot leave through an interface of another kind.
            if (auto error = bindToRequiredInterface(endpoint.protocol().family())) {
                timer->cancel();
                finish(self, Failed{*error}, *error);
                return;
            }
        }
        if (ec) {
            connectNext(self, index + 1, ec);
            return;
        }
        socket->async_connect(endpoint, [self, index](const std::error_code& connectError) {
            auto& impl = *self->impl_;
            if (impl.terminal()) return;
            // This comes before the look at connectError: the timer closed the socket, and the
            // resulting abort would otherwise be taken as a reason to try the next address.
            if (impl.timedOut) {
                auto error = NetError::fromErrno(ETIMEDOUT);
                impl.finish(self, Failed{error}, error);
                return;
            }
            if (connectError) {
                impl.connectNext(self, index + 1, connectError);
                return;
            }
            impl.timer->cancel();
            impl.becomeReady(self);
        });
    }

    // The route must leave through an interface of the required kind: the socket is tied to the device
    // (SO_BINDTODEVICE), or, where that is not permitted, to the interface's own address.
    std::optional<NetError> bindToRequiredInterface(int family) {
        const auto type = *parameters.requiredInterfaceType;
        auto target = upInterfaceOfType(type, family);
        if (!target) {
            Log::net().error("no interface of the required kind ({}) is up", interfaceTypeName(type));
            return NetError::fromErrno(ENETDOWN);
        }
        const int fd = socket->native_handle();
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, target->name.c_str(),
                         static_cast<socklen_t>(target->name.size())) == 0)
            return std::nullopt;
        std::error_code ec;
        auto address = asio::ip::make_address(target->address, ec);
        // Port 0 leaves the choice of the local port to the system.
        if (!ec) socket->bind(asio::ip::tcp::endpoint(address, 0), ec);
        if (ec) {
            Log::net().error("cannot bind to {} ({}): {}", target->name, target->address, ec.message());
            return NetError::from(ec);
        }
        return std::nullopt;
    }

    void retryOrFail(const std::shared_ptr<Connection>& self, const std::error_code& ec) {
        if (!worthRetrying(ec)) {
            finish(self, Failed{NetError::from(ec)}, NetError::from(ec));
            return;
        }
        std::error_code ignored;
        socket->close(ignored);
        setState(self, Waiting{NetError::from(ec)});
        // The number of attempts has no limit. They go on until one succeeds, an error not worth
        // retrying turns up, or the connection is cancelled.
        timer->expires_after(kRetryDelay);
        timer->async_wait([self](const std::error_code& waitError) {
            auto& impl = *self->impl_;
            if (waitError || impl.terminal()) return;
            impl.attempt(self);
        });
    }

    void becomeReady(const std::shared_ptr<Connection>& self) {
        connected = true;
        if (unixDomain) {
            // Unix-domain streams carry no TCP options and no IP path.
            setState(self, Ready{});
            kickAfterReady(self);
            return;
        }
        const int fd = socket->native_handle();
        // An option that cannot be applied is only logged, and the connection goes on without it.
        for (const auto& option : applySocketOptions(fd, parameters))
            Log::net().debug("socket option {} not applied", option);
        std::error_code ec;
        auto local = socket->local_endpoint(ec);
        std::optional<PathFacts> facts;
        if (!ec) facts = pathFactsForLocalAddress(local.address().to_string());
        auto peer = socket->remote_endpoint(ec);
        {
            std::lock_guard lock(mutex);
            // Stored before Ready is set, so a state handler that asks for currentPath() or
            // remoteDescription() on that report finds the facts in place.
            path = facts;
            if (!ec) remote = fmt::format("{}:{}", peer.address().to_string(), peer.port());
        }
        // The kernel has chosen the route by now. A forbidden interface fails the connection
        // before Ready, so no queued send leaves through it. When nothing is known about the
        // interface, the connection is let through.
        if (facts && !facts->interfaces.empty() && !parameters.allows(facts->interfaces.front().type)) {
            auto error = NetError::fromErrno(ENETUNREACH);
            finish(self, Failed{error}, error);
            return;
        }
        setState(self, Ready{});
        kickAfterReady(self);
    }

    // Sends queued before the connection was ready leave now; a waiting receive starts reading.
    void kickAfterReady(const std::shared_ptr<Connection>& self) {
        bool kick = false;
        {
            std::lock_guard lock(mutex);
            // A send from another thread may have seen Ready and claimed the pump already. Testing
            // and setting the flag under the lock leaves the pump to one of the two.
            if (!writeActive && !outgoing.empty()) kick = writeActive = true;
        }
        if (kick) pump(self);
        // Posted rather than called, so the receive handler runs after the Ready report that was
        // queued before it.
        if (request) post([self] { self->impl_->serviceReceive(self); });
    }

    bool terminal() const {
        std::lock_guard lock(mutex);
        return isTerminal(state);
    }

    // ---- receiving
    void deliver(std::size_t count, bool complete, std::optional<NetError> error) {
        // The request is cleared before the handler runs, so the handler can ask for the next
        // bytes from within.
        auto handler = std::move(request->handler);
        request.reset();
        delivering = true;
        // The view points into the read buffer and holds only during the call: afterwards the
        // bytes count as consumed, and the storage may be overwritten or given back.
        handler(ByteView(storage.get() + begin, count), complete, std::move(error));
        delivering = false;
        begin += count;
        if (begin == end) {
            begin = end = 0;
            if (capacity > kKeptBufferLimit) releaseStorage();
        }
    }

    void deliverFilled(bool complete, std::optional<NetError> error) {
        auto handler = std::move(request->filledHandler);
        request.reset();
        Bytes out = std::move(into);
        // Cut to what arrived: if the stream ends after 300 of 1000 bytes, the handler gets 300
        // bytes and `complete` set. With an error it likewise gets the part read so far.
        out.resize(filled);
        into = {};
        filled = 0;
        delivering = true;
        handler(std::move(out), complete, std::move(error));
        delivering = false;
    }

    void releaseStorage() {
        storage.reset();
        capacity = 0;
        begin = end = 0;
        into = {};
        filled = 0;
    }

    // Room for `target` bytes from `begin` on: compacts, or moves the bytes to larger storage.
    void makeRoom(std::size_t target) {
        // With a capacity of 1000 and bytes in [600, 700), a target of 400 fits as it is, 500
        // moves the 100 bytes to the front, and 2000 copies them to new storage. Both moves
        // invalidate pointers into the buffer, so this must not run while a read is under way.
        const std::size_t have = end - begin;
        if (capacity - begin >= target) return;
        if (capacity >= target) {
            std::memmove(storage.get(), storage.get() + begin, have);
        } else {
            auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(target);
            if (have > 0) std::memcpy(larger.get(), storage.get() + begin, have);
            storage = std::move(larger);
            capacity = target;
        }
        begin = 0;
        end = have;
    }

    void serviceReceive(const std::shared_ptr<Connection>& self) {
        LUMI_ASSERT_ON_QUEUE(lockQueue().get());
        // A loop instead of recursion: a handler that asks again leaves its request here for the
        // next turn, so many small messages already in the buffer do not deepen the stack.
        while (request && !delivering) {
            bool cancelled;
            std::optional<NetError> error;
            {
                std::lock_guard lock(mutex);
                cancelled = std::holds_alternative<Cancelled>(state);
                error = terminalError;
            }
            // After cancel nothing more is delivered, buffered bytes included: the state report says why.
            if (cancelled) {
                request.reset();
                // A read under way still has its target here; readDone() frees the storage once
                // the aborted read completes.
                if (!reading) releaseStorage();
                return;
            }
            // After a failure a plain receive gets the error and no bytes, even if some are
            // buffered. A receiveInto also gets what has already reached its own buffer.
            if (error) {
                if (request->filledHandler)
                    deliverFilled(false, error);
                else
                    deliver(0, false, error);
                if (!reading) releaseStorage();
                continue;
            }
            if (request->filledHandler) {
                // What was read ahead first, then the socket straight into the buffer.
                const std::size_t length = request->minimum;
                // With 100 bytes buffered and a length of 1000, 100 are copied here and the other
                // 900 come from the socket without passing through the read buffer.
                const std::size_t n = std::min(end - begin, length - filled);
                if (n > 0) {
                    growInto(filled + n);
                    std::memcpy(into.data() + filled, storage.get() + begin, n);
                    filled += n;
                    begin += n;
                    if (begin == end) begin = end = 0;
                }
                // A length of 0 is satisfied right here, without a read.
                if (filled == length) {
                    deliverFilled(false, std::nullopt);
                    continue;
                }
                if (endOfStream) {
                    deliverFilled(true, std::nullopt);
                    continue;
                }
                // Before the connection is ready the request simply stays; kickAfterReady() comes
                // back to it.
                if (connected && !reading) {
                    noteAwaitingPeer();
                    startReadInto(self);
                }
                return;
            }
            const std::size_t have = end - begin;
            // A minimum of 0 counts as 1, so a receive waits for data instead of returning
            // empty-handed at once.
            const std::size_t minimum = std::max<std::size_t>(request->minimum, 1);
            if (have >= minimum) {
                // With a minimum of 4, a maximum of 10 and 25 bytes buffered, the handler gets 10
                // and the other 15 stay for later receives.
                deliver(std::min(have, request->maximum), false, std::nullopt);
                continue;
            }
            if (endOfStream) {
                // The rest is delivered although it falls short of the minimum, and it may be
                // empty. Later receives get the same answer with no bytes.
                deliver(have, true, std::nullopt);
                continue;
            }
            if (connected && !reading) {
                noteAwaitingPeer();
                startRead(self, minimum);
            }
            return;
        }
    }

    // Before a read starts (which may take what the socket holds at once): when the peer has sent nothing
    // more for now, the owner hears it once.
    void noteAwaitingPeer() {
        if (!onAwaitingPeer) return;
        std::error_code ec;
        // Bytes already in the socket mean that the peer is not being waited for yet, so the
        // callback is kept for a later read.
        if (socket->available(ec) > 0 && !ec) return;
        post(std::exchange(onAwaitingPeer, {}));
    }

    // The end of a read into the read buffer or the receiveInto buffer: `n` bytes more in `filledTo` (the
    // buffer's end), the end of the stream, or a failure; then the waiting receive is served.
    void readDone(const std::shared_ptr<Connection>& self, const std::error_code& ec, std::size_t n,
                  std::size_t& filledTo) {
        reading = false;
        if (terminal() && ec) {
            releaseStorage();  // the end: nothing more to deliver
        } else if (!ec) {
            filledTo += n;
            receivedBytes.fetch_add(n, std::memory_order_relaxed);
        } else if (ec == asio::error::eof) {
            // The end of the stream is no failure: buffered bytes are still delivered, and the
            // state stays Ready, so sends can go on.
            endOfStream = true;
        } else if (ec != asio::error::operation_aborted) {
            auto error = NetError::from(ec);
            finish(self, Failed{error}, error);
        }
        serviceReceive(self);
    }

    void startRead(const std::shared_ptr<Connection>& self, std::size_t minimum) {
        const std::size_t have = end - begin;
        // Room for the request plus some read-ahead, but never more than twice what has arrived:
        // memory follows the bytes, not the announced length.
        const std::size_t wanted = minimum + kReadChunk;
        const std::size_t allowed = std::max(2 * kReadChunk, 2 * have);
        // A receive of 10,000,000 bytes starts with room for 131,072. Once those are in, the next
        // target is 262,144, and the doubling goes on until it meets the 10,065,536 wanted.
        const std::size_t target = std::min(wanted, allowed);
        makeRoom(target);
        reading = true;
        // The read may fill all the free room, not just what the request lacks; the surplus serves
        // the next receives.
        socket->async_read_some(asio::buffer(storage.get() + end, capacity - end),
                                [self](const std::error_code& ec, std::size_t n) {
                                    self->impl_->readDone(self, ec, n, self->impl_->end);
                                });
    }

    // The receiveInto buffer grows with the bytes that arrived, as the read buffer does: an announced
    // length alone makes nothing resident. A buffer already that large is written over as it is.
    void growInto(std::size_t atLeast) {
        const std::size_t length = request->minimum;
        // For a length of 1,000,000 an empty buffer grows to 131,072 bytes, and when these are
        // full to 262,144. A buffer larger than the length is left at its size, and
        // startReadInto() limits the read instead.
        if (into.size() >= std::min(length, atLeast)) return;
        into.resize(std::min(length, std::max({atLeast, 2 * filled, 2 * kReadChunk})));
    }

    void startReadInto(const std::shared_ptr<Connection>& self) {
        // One byte beyond what is filled is enough to guarantee some room. A read into no room
        // would complete at once without bringing anything.
        growInto(filled + 1);
        reading = true;
        const std::size_t room = std::min(into.size(), request->minimum) - filled;
        socket->async_read_some(asio::buffer(into.data() + filled, room),
                                [self](const std::error_code& ec, std::size_t n) {
                                    self->impl_->readDone(self, ec, n, self->impl_->filled);
                                });
    }

    // ---- sending
    void pump(const std::shared_ptr<Connection>& self) {
        LUMI_ASSERT_ON_QUEUE(lockQueue().get());
        for (;;) {
            bool shutDown = false;
            SendCompletion finalDone;
            {
                std::lock_guard lock(mutex);
                std::size_t bytes = 0;
                while (!outgoing.empty() && inflight.size() < kMaxGatherBuffers) {
                    auto& head = outgoing.front();
                    if (head.final) {
                        // Data gathered in this turn has to leave first. The final item then stays
                        // at the front, and the pump() that follows the write carries out the
                        // shutdown.
                        if (inflight.empty()) {
                            shutDown = true;
                            finalDone = std::move(head.done);
                            outgoing.pop_front();
                        }
                        break;
                    }
                    // The first item is taken whatever its size. With 200 KiB gathered, an item of
                    // 100 KiB waits for the next batch.
                    if (!inflight.empty() && bytes + head.data.size() > kMaxGatherBytes) break;
                    bytes += head.data.size();
                    inflight.push_back(std::move(head));
                    outgoing.pop_front();
                }
                if (!shutDown && inflight.empty()) {
                    // Cleared under the same lock that found the queue empty, so a send arriving
                    // just afterwards starts a new pump and is not left lying.
                    writeActive = false;
                    return;
                }
            }
            if (shutDown) {
                std::error_code ec;
                // Only the sending side closes: the peer reads the end of the stream, while
                // receiving goes on here.
                socket->shutdown(asio::socket_base::shutdown_send, ec);
                if (finalDone) finalDone(ec ? std::optional<NetError>(NetError::from(ec)) : std::nullopt);
                continue;
            }
            break;
        }
        // These entries only point at the data in `inflight`, which must stay untouched until
        // written() takes it over.
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(inflight.size());
        for (const auto& o : inflight) buffers.emplace_back(asio::buffer(o.data));
        // As much of the batch in each writev as the kernel takes: asio's default condition stops each
        // write at 64 KiB, which cut a large frame into as many writes and loop turns.
        asio::async_write(
            *socket, buffers,
            [](const std::error_code& ec, std::size_t) -> std::size_t {
                return ec ? 0 : std::numeric_limits<std::size_t>::max();
            },
            [self](const std::error_code& ec, std::size_t) { self->impl_->written(self, ec); });
    }

    void written(const std::shared_ptr<Connection>& self, const std::error_code& ec) {
        auto batch = std::move(inflight);
        inflight.clear();
        std::size_t bytes = 0;
        for (const auto& o : batch) bytes += o.data.size();
        std::optional<NetError> error;
        {
            std::lock_guard lock(mutex);
            unsent -= bytes;
            // If the connection has already ended, the sends get the error recorded then, not the
            // bare abort of the write.
            if (ec) error = terminalError ? *terminalError : NetError::from(ec);
        }
        if (ec && ec != asio::error::operation_aborted)
            finish(self, Failed{NetError::from(ec)}, NetError::from(ec));
        // The completions run outside the lock and in the order of the sends. One that sends again
        // only adds to the queue, since writeActive is still set, and the check further down finds
        // the new item.
        for (auto& o : batch)
            if (o.done) o.done(error);
        if (!error) keepWritten(batch);
        {
            std::lock_guard lock(mutex);
            if (isTerminal(state) || outgoing.empty()) {
                writeActive = false;
                return;
            }
        }
        pump(self);
    }

    // Keeps large written buffers for the next sends, within the bounds; the rest go with the batch.
    void keepWritten(std::vector<Outgoing>& batch) {
        auto worthKeeping = [](const Bytes& b) {
            return b.capacity() >= Connection::writtenKeptFrom && b.capacity() <= kKeptBufferLimit;
        };
        std::lock_guard lock(mutex);
        // finish() has already dropped the kept buffers, and nothing would be sent from new ones.
        if (isTerminal(state)) return;
        for (auto& o : batch) {
            if (!worthKeeping(o.data)) continue;
            const std::size_t size = o.data.capacity();
            // The oldest make room for the latest, whose pages are the likeliest still in a cache.
            while (!keptWritten.empty() && writtenBytes + size > Connection::writtenKeptBytes) {
                writtenBytes -= keptWritten.front().capacity();
                keptWritten.erase(keptWritten.begin());
            }
            writtenBytes += size;
            keptWritten.push_back(std::move(o.data));
        }
    }

    void enqueue(const std::shared_ptr<Connection>& self, Outgoing item) {
        std::optional<NetError> refused;
        bool kick = false;
        {
            std::lock_guard lock(mutex);
            if (isTerminal(state))
                refused = terminalError ? *terminalError : cancelledError();
            else if (finalQueued)
                refused = NetError::fromErrno(EPIPE);
            else {
                // From here on every further send, a second final one included, is refused with
                // EPIPE.
                if (item.final) finalQueued = true;
                unsent += item.data.size();
                outgoing.push_back(std::move(item));
                // Before Ready the item just waits for kickAfterReady(). After that, claiming the
                // flag under the lock lets one of several sending threads post the pump.
                if (!writeActive && std::holds_alternative<Ready>(state)) kick = writeActive = true;
            }
        }
        if (refused) {
            // The completion is moved into the task only once there is a queue to run it: without one
            // it runs here.
            if (!item.done) return;
            if (auto q = lockQueue())
                q->async([done = std::move(item.done), e = *refused] { done(e); });
            else
                item.done(*refused);
            return;
        }
        if (kick) post([self] { self->impl_->pump(self); });
    }
};

Connection::Connection(std::string host, std::uint16_t port, std::string unixPath,
                       ConnectionParameters parameters, int adoptedFd)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(unixPath), std::move(parameters),
                                   adoptedFd)) {}

Connection::~Connection() {
    // A never-started adopted descriptor closes with its UniqueFd.
}

std::shared_ptr<Connection> Connection::make(std::string host, std::uint16_t port,
                                             ConnectionParameters parameters) {
    return std::shared_ptr<Connection>(new Connection(std::move(host), port, {}, std::move(parameters), -1));
}

std::shared_ptr<Connection> Connection::makeUnix(std::string path, ConnectionParameters parameters) {
    return std::shared_ptr<Connection>(new Connection({}, 0, std::move(path), std::move(parameters), -1));
}

std::shared_ptr<Connection> Connection::adopt(int fd, ConnectionParameters parameters) {
    return std::shared_ptr<Connection>(new Connection({}, 0, {}, std::move(parameters), fd));
}

void Connection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->stateHandler = std::move(handler);
}

Connection::State Connection::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

void Connection::start(const std::shared_ptr<SerialQueue>& queue) {
    {
        std::lock_guard lock(impl_->mutex);
        // Only the first call with a queue counts. A null queue changes nothing, so a later
        // start() can still succeed.
        if (impl_->started || !queue) return;
        impl_->started = true;
        impl_->queue = queue;
    }
    auto self = shared_from_this();
    queue->async([self, io = queue->sharedContext()] { self->impl_->launch(self, io); });
}

void Connection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    auto self = shared_from_this();
    auto q = impl_->lockQueue();
    // Unlike a send, a receive made before start() is not kept: its handler is called with the
    // error right here, on the calling thread.
    if (!q) {
        handler({}, false, NetError::fromErrno(ENOTCONN));
        return;
    }
    if (!q->isCurrent()) {
        q->async([self, minimum, maximum, handler = std::move(handler)]() mutable {
            self->receive(minimum, maximum, std::move(handler));
        });
        return;
    }
    // The request already waiting is left alone, and the new one is refused through the queue.
    if (impl_->request) {
        q->async([handler = std::move(handler)] { handler({}, false, NetError::fromErrno(EALREADY)); });
        return;
    }
    // A maximum below the minimum is raised to it: 8 and 4 become 8 and 8.
    impl_->request = Impl::Request{minimum, std::max(minimum, maximum), std::move(handler), {}};
    // Inside a receive handler the running loop picks the request up; otherwise it starts from the queue,
    // so a handler never runs inside the receive() call that asked for it.
    if (!impl_->delivering) q->async([self] { self->impl_->serviceReceive(self); });
}

void Connection::receiveInto(Bytes into, std::size_t length, FilledHandler handler) {
    auto self = shared_from_this();
    auto q = impl_->lockQueue();
    if (!q) {
        handler({}, false, NetError::fromErrno(ENOTCONN));
        return;
    }
    if (!q->isCurrent()) {
        q->async([self, into = std::move(into), length, handler = std::move(handler)]() mutable {
            self->receiveInto(std::move(into), length, std::move(handler));
        });
        return;
    }
    if (impl_->request) {
        q->async([handler = std::move(handler)] { handler({}, false, NetError::fromErrno(EALREADY)); });
        return;
    }
    // The old contents are overwritten from the front, and deliverFilled() cuts the buffer to the
    // bytes read.
    impl_->into = std::move(into);
    impl_->filled = 0;
    impl_->request = Impl::Request{length, length, {}, std::move(handler)};
    if (!impl_->delivering) q->async([self] { self->impl_->serviceReceive(self); });
}

void Connection::send(Bytes data, SendCompletion completion) {
    impl_->enqueue(shared_from_this(), Impl::Outgoing{std::move(data), std::move(completion), false});
}

void Connection::sendFinal(SendCompletion completion) {
    impl_->enqueue(shared_from_this(), Impl::Outgoing{{}, std::move(completion), true});
}

Bytes Connection::takeWrittenBuffer(std::size_t capacity) {
    std::lock_guard lock(impl_->mutex);
    auto& kept = impl_->keptWritten;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        // The search runs from the latest buffer back and takes the first that is large enough,
        // not the closest fit. The buffer comes back with its old size and contents.
        if (it->capacity() < capacity) continue;
        Bytes buffer = std::move(*it);
        // The base of a reverse iterator lies one past its element, so the step forward is needed
        // to erase the buffer just moved from.
        kept.erase(std::next(it).base());
        impl_->writtenBytes -= buffer.capacity();
        return buffer;
    }
    return {};
}

std::size_t Connection::unsentBytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unsent;
}

void Connection::cancel() {
    auto self = shared_from_this();
    auto q = impl_->lockQueue();
    if (!q) {
        // Never started: nothing runs anywhere, so end it here.
        std::deque<Impl::Outgoing> dropped;
        UniqueFd fd;
        {
            std::lock_guard lock(impl_->mutex);
            if (isTerminal(impl_->state)) return;
            // No state report follows in this case, since reports travel through the queue.
            impl_->state = Cancelled{};
            impl_->terminalError = cancelledError();
            dropped.swap(impl_->outgoing);
            impl_->unsent = 0;
            fd = std::move(impl_->adoptedFd);
        }
        fd.reset();
        for (auto& o : dropped)
            if (o.done) o.done(cancelledError());
        return;
    }
    // finish() touches the socket and so has to run on the queue. When the caller is already
    // there, the connection has ended by the time cancel() returns.
    auto run = [self] { self->impl_->finish(self, Cancelled{}, cancelledError()); };
    if (q->isCurrent())
        run();
    else
        q->async(run);
}

// Moves the socket and the unread bytes to a new connection that is not started yet, and ends this
// one as cancelled. It has to run on the queue. The result is null unless the connection is Ready
// with no send queued or under way and no receive waiting, since such an operation would be cut
// off midway.
std::shared_ptr<Connection> Connection::handOver() {
    auto& impl = *impl_;
    LUMI_ASSERT_ON_QUEUE(impl.lockQueue().get());
    {
        std::lock_guard lock(impl.mutex);
        if (!std::holds_alternative<Ready>(impl.state) || impl.writeActive || !impl.outgoing.empty() ||
            impl.finalQueued)
            return nullptr;
    }
    if (impl.request || impl.reading || impl.delivering || !impl.socket) return nullptr;
    std::error_code ec;
    // This detaches the descriptor without closing it, so the finish() below leaves the
    // handed-over socket open.
    const int fd = impl.socket->release(ec);
    if (ec) {
        Log::net().error("cannot hand the socket over: {}", ec.message());
        return nullptr;
    }
    auto next = adopt(fd, impl.parameters);
    if (impl.end > impl.begin)
        next->impl_->handedOverInput.assign(impl.storage.get() + impl.begin, impl.storage.get() + impl.end);
    next->impl_->receivedBytes.store(impl.receivedBytes.load(std::memory_order_relaxed),
                                     std::memory_order_relaxed);
    impl.releaseStorage();
    impl.finish(shared_from_this(), Cancelled{}, cancelledError());
    return next;
}

void Connection::setOnAwaitingPeer(std::function<void()> callback) {
    impl_->onAwaitingPeer = std::move(callback);
}

std::uint64_t Connection::receivedBytes() const {
    return impl_->receivedBytes.load(std::memory_order_relaxed);
}

bool Connection::hasWaitingInput() const {
    std::lock_guard lock(impl_->mutex);
    // Once started, the descriptor and the bytes belong to the queue, and the answer is false
    // whatever has arrived.
    if (impl_->started) return false;
    if (!impl_->handedOverInput.empty()) return true;
    if (!impl_->adoptedFd) return false;
    // The timeout of 0 only looks and does not wait. A peer that has closed counts as input too,
    // as does an error, which poll reports without being asked.
    pollfd p{impl_->adoptedFd.get(), POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && p.revents != 0;
}

std::optional<PathFacts> Connection::currentPath() const {
    std::lock_guard lock(impl_->mutex);
    // A Unix-domain connection has no path even when it is Ready, because becomeReady() stores
    // none for it.
    if (!std::holds_alternative<Ready>(impl_->state)) return std::nullopt;
    return impl_->path;
}

std::string Connection::remoteDescription() const {
    std::lock_guard lock(impl_->mutex);
    // The address actually reached comes first, then the host as it was asked for, then the Unix
    // path; an adopted socket has none of these until its peer address is known.
    if (!impl_->remote.empty()) return impl_->remote;
    if (!impl_->host.empty()) return fmt::format("{}:{}", impl_->host, impl_->port);
    if (!impl_->unixPath.empty()) return "unix:" + impl_->unixPath;
    return "adopted socket";
}

std::string describe(const Connection::State& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Connection::Setup>) return "setup";
            if constexpr (std::is_same_v<T, Connection::Preparing>) return "preparing";
            if constexpr (std::is_same_v<T, Connection::Waiting>)
                return "waiting(" + s.error.description() + ")";
            if constexpr (std::is_same_v<T, Connection::Ready>) return "ready";
            if constexpr (std::is_same_v<T, Connection::Failed>)
                return "failed(" + s.error.description() + ")";
            if constexpr (std::is_same_v<T, Connection::Cancelled>) return "cancelled";
        },
        state);
}

}  // namespace lumi::platform
