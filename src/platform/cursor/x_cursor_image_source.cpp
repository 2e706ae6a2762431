/*
 * Reads the X server's current pointer image through XFixes and falls back to a built-in arrow.
 * open() connects and records in State whether XFixes is usable; current() then chooses between
 * asking the server and drawing the arrow. A lost connection yields no image at all, while a
 * missing extension or an empty cursor yields the arrow.
 */
#include <cstring>

#include "platform/cursor/cursor_image_source.h"
#include "platform/x11/x_connection.h"
// Xlib after std headers: its macros break them.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace lumi::platform {

CursorImage CursorImage::builtInArrow() {
    // A 12×19 arrow: black outline ('#'), white inside ('.'), hot spot at the tip.
    static const char* const rows[] = {
        "#           ", "##          ", "#.#         ", "#..#        ", "#...#       ",
        "#....#      ", "#.....#     ", "#......#    ", "#.......#   ", "#........#  ",
        "#.........# ", "#......#####", "#...#..#    ", "#..# #..#   ", "#.#  #..#   ",
        "##    #..#  ", "#     #..#  ", "       #..# ", "        ##  ",
    };
    // Hot spot and serial keep their defaults: 0,0 is the tip, and serial 0 means unknown.
    CursorImage image;
    image.width = 12;
    image.height = 19;
    image.argb.reserve(12 * 19);
    for (const char* row : rows) {
        // Reads exactly 12 characters per row, so a row in the table must not be shorter.
        for (int x = 0; x < 12; ++x) {
            const char c = row[x];
            image.argb.push_back(c == '#' ? 0xFF000000u : c == '.' ? 0xFFFFFFFFu : 0u);
        }
    }
    return image;
}

struct XCursorImageSource::State {
    std::unique_ptr<XConnection> connection;
    bool xfixes = false;
};

std::unique_ptr<XCursorImageSource> XCursorImageSource::open(const std::string& displayName) {
    auto connection = XConnection::open(displayName);
    if (!connection) return nullptr;
    auto state = std::make_unique<State>();
    int eventBase = 0, errorBase = 0;
    state->xfixes = XFixesQueryExtension(connection->get(), &eventBase, &errorBase) != 0;
    if (state->xfixes) {
        // Goes in as the version this client asks for and comes back as the one the server answers
        // with.
        int major = 4, minor = 0;
        XFixesQueryVersion(connection->get(), &major, &minor);
        state->xfixes = major >= 1;  // cursor images came with version 1
    }
    state->connection = std::move(connection);
    return std::unique_ptr<XCursorImageSource>(new XCursorImageSource(std::move(state)));
}

XCursorImageSource::XCursorImageSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
XCursorImageSource::~XCursorImageSource() = default;

std::optional<CursorImage> XCursorImageSource::current() {
    if (state_->connection->dead()) return std::nullopt;
    if (!state_->xfixes) return CursorImage::builtInArrow();
    XFixesCursorImage* ci = XFixesGetCursorImage(state_->connection->get());
    // The request itself may be what reveals a lost connection, so check again before using the
    // reply.
    if (state_->connection->dead()) {
        if (ci) XFree(ci);
        return std::nullopt;
    }
    if (!ci || ci->width == 0 || ci->height == 0 || !ci->pixels) {
        if (ci) XFree(ci);
        return CursorImage::builtInArrow();
    }
    CursorImage image;
    image.width = ci->width;
    image.height = ci->height;
    image.hotX = ci->xhot;
    image.hotY = ci->yhot;
    image.serial = ci->cursor_serial;
    // Widened before multiplying: 65535 * 65535 would not fit in an int.
    const std::size_t count = static_cast<std::size_t>(ci->width) * ci->height;
    image.argb.resize(count);
    // Each pixel sits in an unsigned long (8 bytes on 64-bit systems): only its low 32 bits are the colour.
    for (std::size_t i = 0; i < count; ++i) image.argb[i] = static_cast<std::uint32_t>(ci->pixels[i]);
    // The pixels belong to the same allocation as the struct, so they must be copied before this
    // call.
    XFree(ci);
    return image;
}

}  // namespace lumi::platform
