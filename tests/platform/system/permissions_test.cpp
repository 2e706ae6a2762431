/*
 * Checks that the X11 permissions follow the session type and the presence of an X server. The
 * answer is asked of the same object again after a change, so one object goes from granted to
 * denied when the environment or the server changes. ScopedEnv sets the session type, and XServer
 * gives the display name.
 */
#include "platform/system/permissions.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/x_server.h"

namespace lumi::platform {
namespace {

using test::ScopedEnv;

TEST(Permissions, GrantedOnAnXServerDeniedOnWaylandOrWithoutDisplay) {
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    auto server = test::XServer::start();
    ASSERT_NE(server, nullptr);
    auto granted = makeX11Permissions(server->display());
    EXPECT_TRUE(granted->screenCapture());
    EXPECT_TRUE(granted->inputInjection());

    auto missing = makeX11Permissions(":987");
    EXPECT_FALSE(missing->screenCapture());
    EXPECT_FALSE(missing->inputInjection());

    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    // granted was made under x11 and is kept, so a denial shows that the session type is read at
    // the call, not at creation.
    EXPECT_FALSE(granted->screenCapture());
    EXPECT_FALSE(granted->inputInjection());
}

TEST(Permissions, DeniedOnceTheServerWentAway) {
    ScopedEnv session("XDG_SESSION_TYPE", nullptr);
    auto server = test::XServer::start();
    ASSERT_NE(server, nullptr);
    const std::string display = server->display();
    auto permissions = makeX11Permissions(display);
    EXPECT_TRUE(permissions->screenCapture());
    server.reset();
    // Only the first answer is certain: another test's server may take the display number next.
    EXPECT_FALSE(permissions->screenCapture());
}

}  // namespace
}  // namespace lumi::platform
