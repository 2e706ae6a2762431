#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace lumi::test {

// A widget test suite on Qt's offscreen platform: no display is touched, fonts come from fontconfig. The
// suite makes the process's QApplication and deletes it at its end, so suites that need another platform
// (a real X server) can follow in the same process.
class OffscreenWidgetTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Widgets would reach for the machine's session bus (accessibility): give them none.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        static int argc = 1;
        static char name[] = "lumi_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static inline QApplication* app_ = nullptr;
};

}  // namespace lumi::test
