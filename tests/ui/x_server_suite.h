#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/x_server.h"
#include "ui/offscreen_app.h"

namespace lumi::test {

// A Qt test suite on an X server of its own through Qt's xcb platform: the suite starts the server and
// makes the process's application (App), and ends both at its end, so that other suites can follow in the
// same process. A suite that needs more between the two (a window manager) calls startServer and
// makeTestApplication itself.
template <class App = QApplication>
class XServerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        startServer();
        if (server_) app_ = makeTestApplication<App>();
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        delete server_;
        server_ = nullptr;
    }

    // The server, made the display Qt opens.
    static void startServer(XServer::Options options = {}) {
        server_ = XServer::start(std::move(options)).release();
        ASSERT_TRUE(server_);
        setenv("DISPLAY", server_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    static inline XServer* server_ = nullptr;
    static inline App* app_ = nullptr;
};

}  // namespace lumi::test
