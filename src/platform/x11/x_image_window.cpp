#include "platform/x11/x_image_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "platform/log/log.h"
#include "platform/x11/x_connection.h"

namespace lumi::platform {

namespace {

// One XImage and, for shared memory, the segment it lives in (attached on both sides), freed in the
// reverse order of making. No request goes to a server that is gone.
class ImageOwner {
  public:
    ImageOwner(XConnection& connection, bool shared) : connection_(connection), shared_(shared) {}
    ~ImageOwner() {
        Display* d = connection_.get();
        if (attached_ && !connection_.dead()) {
            XShmDetach(d, &segment_);
            XSync(d, False);  // the server lets go of the segment before it goes here
        }
        if (image_) XDestroyImage(image_);  // a plain image's pixels go with it; a shared one's stay
        if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
        if (segment_.shmid >= 0 && !removed_) shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    ImageOwner(const ImageOwner&) = delete;
    ImageOwner& operator=(const ImageOwner&) = delete;

    // False (the reason logged) when the image cannot be made; the owner is then dropped.
    [[nodiscard]] bool make(Visual* visual, int depth, int width, int height) {
        Display* d = connection_.get();
        if (!shared_) {
            image_ = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
            if (!image_) return false;
            // XDestroyImage frees the pixels with free().
            image_->data =
                static_cast<char*>(std::malloc(static_cast<std::size_t>(image_->bytes_per_line) * height));
            return image_->data != nullptr;
        }
        image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image_) return false;
        segment_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            Log::video().warn("X images: no shared memory segment for {}x{}", width, height);
            return false;
        }
        void* address = shmat(segment_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            Log::video().warn("X images: shared memory segment not attached here");
            return false;
        }
        segment_.shmaddr = image_->data = static_cast<char*>(address);
        segment_.readOnly = False;
        if (connection_.trap([&] { XShmAttach(d, &segment_); }) != 0) {
            // A server on another machine, or one that may not read our segments.
            Log::video().warn("X images: the X server does not attach shared memory");
            return false;
        }
        attached_ = true;
        // Both sides hold it now: it goes away with the last detach, even if this process dies first.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        removed_ = true;
        return true;
    }

    XImage* get() const { return image_; }

  private:
    XConnection& connection_;
    bool shared_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{0, -1, nullptr, False};
    bool attached_ = false;
    bool removed_ = false;
};

// A GC of the connection, freed while the server still answers.
struct GcOwner {
    XConnection* connection = nullptr;
    GC gc = nullptr;
    ~GcOwner() {
        if (gc && !connection->dead()) XFreeGC(connection->get(), gc);
    }
};

bool storesBgrx(Display* d, const XWindowAttributes& attributes) {
    const Visual* v = attributes.visual;
    if (!v || v->c_class != TrueColor || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 ||
        v->blue_mask != 0xFF || ImageByteOrder(d) != LSBFirst) {
        return false;
    }
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    bool fourBytes = false;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == attributes.depth) fourBytes = formats[i].bits_per_pixel == 32;
    }
    if (formats) XFree(formats);
    return fourBytes;
}

}  // namespace

struct XImageWindow::State {
    std::unique_ptr<XConnection> connection;
    Window window = 0;
    Transfer transfer = Transfer::sharedMemory;
    Visual* visual = nullptr;
    int depth = 0;
    GcOwner gc;
    // Declared last: goes first, while the connection is still open.
    std::unique_ptr<ImageOwner> image;
    int width = 0, height = 0;
};

std::unique_ptr<XImageWindow> XImageWindow::open(std::uint64_t window, Transfer preferred,
                                                 const std::string& display) {
    auto state = std::make_unique<State>();
    state->connection = XConnection::open(display);
    if (!state->connection) {
        Log::video().error("X images: the display does not answer");
        return nullptr;
    }
    Display* d = state->connection->get();
    state->window = static_cast<Window>(window);
    XWindowAttributes attributes{};
    Status got = 0;
    if (state->connection->trap([&] { got = XGetWindowAttributes(d, state->window, &attributes); }) != 0 ||
        got == 0) {
        Log::video().error("X images: window {:#x} does not exist", window);
        return nullptr;
    }
    if (!storesBgrx(d, attributes)) {
        Log::video().warn("X images: window {:#x} has a visual of depth {} that does not store B, G, R bytes",
                          window, attributes.depth);
        return nullptr;
    }
    state->visual = attributes.visual;
    state->depth = attributes.depth;
    state->gc.connection = state->connection.get();
    if (state->connection->trap([&] { state->gc.gc = XCreateGC(d, state->window, 0, nullptr); }) != 0 ||
        !state->gc.gc) {
        Log::video().error("X images: no graphics context for window {:#x}", window);
        return nullptr;
    }
    state->transfer = preferred == Transfer::sharedMemory && XShmQueryExtension(d) ? Transfer::sharedMemory
                                                                                   : Transfer::plain;
    return std::unique_ptr<XImageWindow>(new XImageWindow(std::move(state)));
}

XImageWindow::XImageWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
XImageWindow::~XImageWindow() = default;

std::uint64_t XImageWindow::window() const {
    return state_->window;
}

XImageWindow::Transfer XImageWindow::transfer() const {
    return state_->transfer;
}

std::optional<BgraImage> XImageWindow::image(int width, int height) {
    if (width <= 0 || height <= 0 || state_->connection->dead()) return std::nullopt;
    if (!state_->image || state_->width != width || state_->height != height) {
        state_->image.reset();
        const bool shared = state_->transfer == Transfer::sharedMemory;
        auto image = std::make_unique<ImageOwner>(*state_->connection, shared);
        bool made = image->make(state_->visual, state_->depth, width, height);
        if (!made && shared) {
            // Shared memory failed once: the plain way from now on.
            state_->transfer = Transfer::plain;
            image = std::make_unique<ImageOwner>(*state_->connection, false);
            made = image->make(state_->visual, state_->depth, width, height);
        }
        if (!made) return std::nullopt;
        state_->image = std::move(image);
        state_->width = width;
        state_->height = height;
    }
    XImage* x = state_->image->get();
    return BgraImage{reinterpret_cast<std::uint8_t*>(x->data), width, height, x->bytes_per_line};
}

bool XImageWindow::put() {
    if (!state_->image || state_->connection->dead()) return false;
    Display* d = state_->connection->get();
    XImage* x = state_->image->get();
    const auto w = static_cast<unsigned>(state_->width), h = static_cast<unsigned>(state_->height);
    // The trap waits for the server to have done the put: the shared pixels are free to paint again.
    return state_->connection->trap([&] {
        if (state_->transfer == Transfer::sharedMemory) {
            XShmPutImage(d, state_->window, state_->gc.gc, x, 0, 0, 0, 0, w, h, False);
        } else {
            XPutImage(d, state_->window, state_->gc.gc, x, 0, 0, 0, 0, w, h);
        }
    }) == 0;
}

}  // namespace lumi::platform
