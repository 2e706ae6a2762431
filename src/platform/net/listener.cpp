/*
 * Accepts TCP connections on a serial queue and hands them to the owner as Connection objects that
 * are not started yet. start() posts begin(), which opens, binds and listens, reports ready and
 * arms the first accept; the accept's completion then arms the next one, so one accept is
 * outstanding at a time. The mutex guards the state and the two handlers, which other threads may
 * touch, while the acceptor, the retry timer and the paused flag belong to the queue. Failed and
 * cancelled are final, and work that was already queued checks for them before it goes on.
 */
#include "platform/net/listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "platform/log/log.h"
#include "platform/net/socket_options.h"
#include "platform/queue/serial_queue.h"

namespace lumi::platform {

namespace {
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// The peer closed or reset the connection before it was accepted, without sending anything: there is
// nothing to read and nobody to answer.
bool endedBeforeAccept(int fd) {
    // MSG_PEEK leaves the byte for the connection's own reader. A peer that sent 10 bytes and then
    // closed gives n == 1 and is kept; one that closed without sending gives 0; a silent open one
    // gives EAGAIN and is kept too.
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The peer already shut its sending side (or the connection failed), whatever it sent before.
bool peerStoppedSending(int fd) {
    // The zero timeout makes this a snapshot that never blocks the queue. POLLRDHUP is reported
    // only when asked for, whereas POLLHUP and POLLERR come regardless.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool isFinal(const Listener::State& s) {
    return std::holds_alternative<Listener::Failed>(s) || std::holds_alternative<Listener::Cancelled>(s);
}
}  // namespace

struct Listener::Impl {
    Impl(std::string address, std::uint16_t p, ConnectionParameters params)
        : bindAddress(std::move(address)), port(p), parameters(std::move(params)) {}

    const std::string bindAddress;
    const std::uint16_t port;
    const ConnectionParameters parameters;

    mutable std::mutex mutex;
    bool started = false;
    // Weak, so the listener does not keep its queue alive. Once the queue is gone, setState still
    // records the state but reports nothing.
    std::weak_ptr<SerialQueue> queue;
    State state = Setup{};
    StateHandler stateHandler;
    ConnectionHandler connectionHandler;

    std::function<bool()> afterAccept;  // set before start, then read on the queue only
    bool refuseHalfClosed = false;      // likewise

    // Queue only. The context is declared first so that it outlives the objects made on it.
    bool paused = false;
    std::shared_ptr<asio::io_context> context;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> retryTimer;

    void setState(const std::shared_ptr<Listener>& self, State s) {
        {
            std::lock_guard lock(mutex);
            // Checked under the same lock as the write, so the first final state wins: a cancel
            // after a failure leaves Failed in place and sends no second report.
            if (isFinal(state)) return;
            state = s;
        }
        auto q = queue.lock();
        if (!q) return;
        q->async([self, s = std::move(s)] {
            StateHandler handler;
            {
                std::lock_guard lock(self->impl_->mutex);
                // Looked up when the report runs, so a handler replaced in the meantime gets it.
                // It is copied and called outside the lock because it may call state() or
                // setStateHandler(), which take the same mutex.
                handler = self->impl_->stateHandler;
            }
            if (handler) handler(s);
        });
    }

    void fail(const std::shared_ptr<Listener>& self, const std::error_code& ec) {
        // The state turns final before the close, so the completion of the aborted accept finds
        // finished() true and stops.
        setState(self, Failed{NetError::from(ec)});
        close();
    }

    void close() {
        std::error_code ignored;
        // Both are still null when a cancel on the queue gets ahead of the begin() task.
        if (retryTimer) retryTimer->cancel();
        if (acceptor) acceptor->close(ignored);
    }

    bool finished() const {
        std::lock_guard lock(mutex);
        return isFinal(state);
    }

    void begin(const std::shared_ptr<Listener>& self, std::shared_ptr<asio::io_context> io) {
        if (finished()) return;
        context = std::move(io);
        acceptor = std::make_unique<asio::ip::tcp::acceptor>(*context);
        retryTimer = std::make_unique<asio::steady_timer>(*context);
        std::error_code ec;
        // Parses numeric addresses only and resolves no names: "localhost" ends the listener as
        // failed.
        auto address = asio::ip::make_address(bindAddress, ec);
        if (ec) return fail(self, ec);
        asio::ip::tcp::endpoint endpoint(address, port);
        acceptor->open(endpoint.protocol(), ec);
        if (ec) return fail(self, ec);
        // Has to precede bind to count. A failure here is not fatal, as bind overwrites ec.
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        // Accepted sockets inherit these; each connection sets them again when it starts.
        applySocketOptions(acceptor->native_handle(), parameters);
        acceptor->bind(endpoint, ec);
        if (ec) return fail(self, ec);
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return fail(self, ec);
        // With port 0 the system picks a free port, so the ready state carries the bound port and
        // not the requested one.
        const auto bound = acceptor->local_endpoint(ec);
        if (ec) return fail(self, ec);
        setState(self, Ready{bound.port()});
        accept(self);
    }

    void accept(const std::shared_ptr<Listener>& self) {
        // The pending accept holds the listener, which therefore stays alive until it is cancelled
        // or fails, even if the owner drops its reference.
        acceptor->async_accept([self](const std::error_code& ec, asio::ip::tcp::socket socket) {
            auto& impl = *self->impl_;
            if (impl.finished()) return;
            if (ec) {
                if (ec == asio::error::operation_aborted) return;
                // Out of descriptors or memory: the pending connection stays in the backlog; try again
                // shortly instead of spinning.
                Log::net().error("accept failed: {}", NetError::from(ec).description());
                const auto code = NetError::from(ec).code;
                // An aborted connection concerns one peer only, so it is retried like the
                // shortages. Other errors end the listener.
                if (code == std::errc::too_many_files_open ||
                    code == std::errc::too_many_files_open_in_system || code == std::errc::no_buffer_space ||
                    code == std::errc::not_enough_memory || code == std::errc::connection_aborted) {
                    impl.retryTimer->expires_after(kAcceptRetryDelay);
                    impl.retryTimer->async_wait([self](const std::error_code& waitError) {
                        // Cancelling the timer sets waitError, but a wait that had already expired
                        // arrives without one, hence the second check.
                        if (!waitError && !self->impl_->finished()) self->impl_->accept(self);
                    });
                    return;
                }
                impl.fail(self, ec);
                return;
            }
            if (endedBeforeAccept(socket.native_handle()) ||
                (impl.refuseHalfClosed && peerStoppedSending(socket.native_handle()))) {
                // Nothing to serve; a connect-and-close flood must not cost the owner a link per connection
                // while a real peer waits behind it in the backlog.
                std::error_code ignored;
                socket.close(ignored);
                impl.accept(self);
                return;
            }
            std::error_code releaseError;
            // Ownership of the descriptor passes from the asio socket to the connection here;
            // without the release both would close it.
            const int fd = socket.release(releaseError);
            if (!releaseError) {
                auto connection = Connection::adopt(fd, impl.parameters);
                ConnectionHandler handler;
                {
                    std::lock_guard lock(impl.mutex);
                    handler = impl.connectionHandler;
                }
                if (handler)
                    handler(std::move(connection));
                else
                    connection->cancel();
                // Asked after the handler, so the owner can count the connection just delivered.
                // With a limit of 2 it returns false after the second; no accept is armed then,
                // and a third peer waits in the backlog until resume().
                if (impl.afterAccept && !impl.afterAccept()) {
                    impl.paused = true;
                    return;
                }
            }
            // If the handler cancelled the listener, the acceptor is closed by now; this accept
            // completes with an error and its completion returns at the finished() check.
            impl.accept(self);
        });
    }
};

Listener::Listener(std::string bindAddress, std::uint16_t port, ConnectionParameters parameters)
    : impl_(std::make_unique<Impl>(std::move(bindAddress), port, std::move(parameters))) {}

Listener::~Listener() = default;

std::shared_ptr<Listener> Listener::make(std::string bindAddress, std::uint16_t port,
                                         ConnectionParameters parameters) {
    return std::shared_ptr<Listener>(new Listener(std::move(bindAddress), port, std::move(parameters)));
}

void Listener::setStateHandler(StateHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->stateHandler = std::move(handler);
}

void Listener::setNewConnectionHandler(ConnectionHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->connectionHandler = std::move(handler);
}

void Listener::setAfterAccept(std::function<bool()> keepAccepting) {
    impl_->afterAccept = std::move(keepAccepting);
}

void Listener::setRefuseHalfClosed(bool refuse) {
    impl_->refuseHalfClosed = refuse;
}

void Listener::resume() {
    auto q = [&] {
        std::lock_guard lock(impl_->mutex);
        return impl_->queue.lock();
    }();
    if (!q) return;
    q->async([self = shared_from_this()] {
        auto& impl = *self->impl_;
        // Without the paused check, a repeated resume() would put a second accept beside the
        // outstanding one.
        if (!impl.paused || impl.finished()) return;
        impl.paused = false;
        impl.accept(self);
    });
}

void Listener::start(const std::shared_ptr<SerialQueue>& queue) {
    {
        std::lock_guard lock(impl_->mutex);
        // A null queue does not use up the one start; a later call with a real queue still works.
        if (impl_->started || !queue) return;
        impl_->started = true;
        impl_->queue = queue;
    }
    auto self = shared_from_this();
    queue->async([self, io = queue->sharedContext()] { self->impl_->begin(self, io); });
}

void Listener::cancel() {
    auto self = shared_from_this();
    std::shared_ptr<SerialQueue> q;
    {
        std::lock_guard lock(impl_->mutex);
        q = impl_->queue.lock();
        if (!q) {
            // Without a queue there is nothing to close and nowhere to report, so only the state
            // changes. A later start() still posts begin(), which returns at once.
            if (!isFinal(impl_->state)) impl_->state = Cancelled{};
            return;
        }
    }
    auto run = [self] {
        self->impl_->setState(self, Cancelled{});
        self->impl_->close();
    };
    // On the queue the acceptor is closed before cancel() returns; from another thread that
    // happens later, so a connection may still be delivered in between.
    if (q->isCurrent())
        run();
    else
        q->async(run);
}

Listener::State Listener::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

}  // namespace lumi::platform
