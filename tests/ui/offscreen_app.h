#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace lumi::test {

// A widget test suite on Qt's offscreen platform: no display is touched, fonts come from fontconfig.
class OffscreenWidgetTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
