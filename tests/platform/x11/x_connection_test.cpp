#include "platform/x11/x_connection.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool) break gtest's headers.
#include <X11/Xlib.h>

#include "support/x_server.h"

namespace lumi::platform {
namespace {

TEST(XConnection, ErrorsAreTrappedAndServerDeathMarksTheConnectionDead) {
    auto server = test::XServer::start();
    ASSERT_TRUE(server);
    auto connection = XConnection::open(server->display());
    ASSERT_TRUE(connection);

    // A bad request is reported to the trap, not to a handler that ends the process.
    EXPECT_EQ(connection->trap([&] { XFreePixmap(connection->get(), 0x7fffff); }), BadPixmap);
    EXPECT_EQ(connection->trap([&] { XNoOp(connection->get()); }), 0);

    server->kill();
    // The next round trip finds the server gone; the process lives on.
    EXPECT_NE(connection->trap([&] { XNoOp(connection->get()); }), 0);
    EXPECT_TRUE(connection->dead());
}

// Another Xlib user (a Qt application made later) may put its own error handler in place: a connection
// opened after that still traps its errors.
TEST(XConnection, TrapsSurviveAnotherLibrarysErrorHandler) {
    auto server = test::XServer::start();
    ASSERT_TRUE(server);
    auto first = XConnection::open(server->display());
    ASSERT_TRUE(first);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    auto second = XConnection::open(server->display());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->trap([&] { XFreePixmap(second->get(), 0x7fffff); }), BadPixmap);
}

TEST(XConnection, NoServerGivesNull) {
    EXPECT_FALSE(XConnection::open(":97531"));
}

}  // namespace
}  // namespace lumi::platform
