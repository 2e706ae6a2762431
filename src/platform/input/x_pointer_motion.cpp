#include <cstdint>
#include <mutex>
#include <optional>

#include <asio/posix/stream_descriptor.hpp>

#include "platform/input/pointer_motion.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"
#include "platform/x11/x_connection.h"

// Xlib last: its macros break C++ headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace lumi::platform {

namespace {

// The connection's socket seen by the watch queue's reactor. The socket belongs to Xlib: it is let go,
// never closed, whatever ends the watch.
class BorrowedSocket {
  public:
    BorrowedSocket(asio::io_context& context, int fd) : descriptor_(context, fd) {}
    ~BorrowedSocket() {
        std::error_code ignored;
        descriptor_.cancel(ignored);
        (void)descriptor_.release();
    }
    BorrowedSocket(const BorrowedSocket&) = delete;
    BorrowedSocket& operator=(const BorrowedSocket&) = delete;
    asio::posix::stream_descriptor& get() { return descriptor_; }

  private:
    asio::posix::stream_descriptor descriptor_;
};

// Shared between the owner and the waits in flight, which hold it weakly.
// Thread: `lock` guards the connection and the fields; `socket` is touched on the watch queue only.
struct MotionState {
    std::mutex lock;
    std::unique_ptr<XConnection> connection;
    int xiOpcode = -1;
    int fixesEvent = -1;
    bool pending = false;
    std::uint64_t waitID = 0;  // the current await; a wait of another id ends quietly
    std::function<void()> onMotion;
    // Kept for the socket: it may be let go after the watch queue is gone.
    std::shared_ptr<asio::io_context> context;
    std::optional<BorrowedSocket> socket;

    // Reads everything the server sent; whether motion or a cursor notice was among it. Under `lock`.
    bool drain() {
        if (connection->dead()) return false;
        Display* d = connection->get();
        bool moved = false;
        while (XPending(d) > 0 && !connection->dead()) {
            XEvent event;
            XNextEvent(d, &event);
            // Raw events need not be read: that one came is all that matters (Xlib frees unread cookies).
            if (event.type == GenericEvent && event.xcookie.extension == xiOpcode) moved = true;
            if (fixesEvent >= 0 && event.type == fixesEvent + XFixesCursorNotify) moved = true;
        }
        pending = pending || moved;
        return pending;
    }
};

// On the watch queue: calls back when motion is waiting, else waits for the socket to turn readable.
void arm(const std::shared_ptr<MotionState>& state, std::uint64_t id) {
    std::function<void()> callback;
    {
        std::lock_guard guard(state->lock);
        if (id != state->waitID || state->connection->dead()) return;
        if (!state->drain()) {
            if (!state->socket) return;
            state->socket->get().async_wait(
                asio::posix::stream_descriptor::wait_read,
                [weak = std::weak_ptr<MotionState>(state), id](const std::error_code& error) {
                    if (error) return;
                    if (auto s = weak.lock()) arm(s, id);
                });
            return;
        }
        state->waitID = 0;
        callback = std::move(state->onMotion);
        state->onMotion = nullptr;
    }
    if (callback) callback();
}

class XPointerMotion final : public PointerMotion {
  public:
    XPointerMotion(std::shared_ptr<SerialQueue> watchQueue, std::shared_ptr<MotionState> state)
        : watchQueue_(std::move(watchQueue)), state_(std::move(state)) {}

    ~XPointerMotion() override {
        cancel();
        // The socket is let go on its own queue, where its waits run.
        watchQueue_->async([state = std::move(state_)]() mutable { state->socket.reset(); });
    }

    bool take() override {
        std::lock_guard guard(state_->lock);
        const bool moved = state_->drain();
        state_->pending = false;
        return moved;
    }

    void await(std::function<void()> onMotion) override {
        std::uint64_t id = 0;
        {
            std::lock_guard guard(state_->lock);
            id = state_->waitID = ++lastID_;
            state_->onMotion = std::move(onMotion);
        }
        watchQueue_->async([weak = std::weak_ptr<MotionState>(state_), id] {
            if (auto s = weak.lock()) arm(s, id);
        });
    }

    void cancel() override {
        std::lock_guard guard(state_->lock);
        state_->waitID = 0;
        state_->onMotion = nullptr;
    }

  private:
    std::shared_ptr<SerialQueue> watchQueue_;
    std::shared_ptr<MotionState> state_;
    std::uint64_t lastID_ = 0;
};

}  // namespace

std::unique_ptr<PointerMotion> openXPointerMotion(std::shared_ptr<SerialQueue> watchQueue,
                                                  const std::string& display) {
    if (!watchQueue) return nullptr;
    auto connection = XConnection::open(display);
    if (!connection) return nullptr;
    Display* d = connection->get();
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success) {
        Log::display().warn(
            "Pointer motion: the X server lacks XInput 2; the pointer is read at a steady rate");
        return nullptr;
    }
    auto state = std::make_shared<MotionState>();
    state->xiOpcode = opcode;
    const Window root = DefaultRootWindow(d);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, root, &mask, 1);
    int fixesError = 0;
    if (XFixesQueryExtension(d, &state->fixesEvent, &fixesError)) {
        int fixesMajor = 2, fixesMinor = 0;
        XFixesQueryVersion(d, &fixesMajor, &fixesMinor);
        XFixesSelectCursorInput(d, root, XFixesDisplayCursorNotifyMask);
    } else {
        state->fixesEvent = -1;
    }
    XSync(d, False);
    if (connection->dead()) return nullptr;
    const int fd = ConnectionNumber(d);
    state->connection = std::move(connection);
    // Made here, before any wait: the socket joins the watch queue's reactor once.
    state->context = watchQueue->sharedContext();
    state->socket.emplace(*state->context, fd);
    return std::make_unique<XPointerMotion>(std::move(watchQueue), std::move(state));
}

}  // namespace lumi::platform
