#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace lumi::test {

// The process's Qt application (QApplication, or QGuiApplication where no widget is made) on the platform
// QT_QPA_PLATFORM names. Widgets would reach for the machine's session bus (accessibility): they get none.
template <class App = QApplication>
App* makeTestApplication() {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    static int argc = 1;
    static char name[] = "lumi_ui_tests";
    static char* argv[] = {name, nullptr};
    return new App(argc, argv);
}

// A widget test suite on Qt's offscreen platform: no display is touched, fonts come from fontconfig. The
// suite makes the process's QApplication and deletes it at its end, so suites that need another platform
// (a real X server) can follow in the same process.
class OffscreenWidgetTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = makeTestApplication();
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static inline QApplication* app_ = nullptr;
};

}  // namespace lumi::test
