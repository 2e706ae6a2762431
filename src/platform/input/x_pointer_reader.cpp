#include "platform/input/pointer_reader.h"
#include "platform/x11/x_connection.h"
// Xlib after std headers: its macros break them.
#include <X11/Xlib.h>

namespace lumi::platform {

struct XPointerReader::State {
    std::unique_ptr<XConnection> connection;
};

std::unique_ptr<XPointerReader> XPointerReader::open(const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return nullptr;
    auto state = std::make_unique<State>();
    state->connection = std::move(connection);
    return std::unique_ptr<XPointerReader>(new XPointerReader(std::move(state)));
}

XPointerReader::XPointerReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
XPointerReader::~XPointerReader() = default;

std::optional<PointerPosition> XPointerReader::read() {
    if (state_->connection->dead()) return std::nullopt;
    Display* d = state_->connection->get();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // False when the pointer is on another screen of the display: that reading means nothing here.
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return std::nullopt;
    if (state_->connection->dead()) return std::nullopt;
    return PointerPosition{static_cast<double>(rootX), static_cast<double>(rootY)};
}

}  // namespace lumi::platform
