// Cursor shapes read from a real X server.
#include <gtest/gtest.h>

#include "host/cursor/cursor_shape_cache.h"
#include "platform/cursor/cursor_image_source.h"
#include "support/x_server.h"
// Xlib after gtest and std headers: its macros break them.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace lumi::host {
namespace {

TEST(CursorShapeCacheX, AShapeThatComesBackGetsItsOldIdentifier) {
    auto server = test::XServer::start();
    ASSERT_TRUE(server);
    Display* d = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(d);
    // A window under the pointer (at the screen's centre) whose cursor the test changes.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);

    auto source = platform::XCursorImageSource::open(server->display());
    ASSERT_TRUE(source);
    auto read = [&] {
        auto image = source->current();
        EXPECT_TRUE(image);
        return image.value_or(platform::CursorImage{});
    };
    const auto arrow = read();
    ASSERT_GT(arrow.width, 0);
    const auto arrowID = CursorShapeCache::shapeID(arrow);
    ASSERT_TRUE(arrowID);

    Cursor xterm = XCreateFontCursor(d, XC_xterm);
    XDefineCursor(d, w, xterm);
    XSync(d, False);
    const auto beam = read();
    EXPECT_NE(beam.serial, arrow.serial);
    const auto beamID = CursorShapeCache::shapeID(beam);
    ASSERT_TRUE(beamID);
    EXPECT_NE(*beamID, *arrowID);

    // Its image is rendered at twice its size.
    auto shape = CursorShapeCache::renderShape(beam, *beamID);
    ASSERT_TRUE(shape && shape->png);
    const Bytes& png = *shape->png;
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[19], beam.width * 2);
    EXPECT_EQ(png[23], beam.height * 2);

    XUndefineCursor(d, w);
    XSync(d, False);
    EXPECT_EQ(CursorShapeCache::shapeID(read()), arrowID);

    XFreeCursor(d, xterm);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace lumi::host
