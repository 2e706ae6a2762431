/*
 * Checks that the font DPI is picked out of the text of an X resource database, and that a missing
 * or unusable value gives nullopt.
 */
#include "platform/display/x_resources.h"

#include <gtest/gtest.h>

namespace lumi::platform {
namespace {

TEST(XResources, XftDpiIsReadFromItsOwnLineOnly) {
    struct Case {
        const char* database;
        std::optional<double> dpi;
    };
    // A value must be a positive number as a whole: 96,5 is not cut down to 96. In the last row
    // the later nan still overrides the 192 before it, so the result is nullopt.
    const Case cases[] = {
        {"Xft.dpi:\t192\n", 192},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
        {"Xft.dpi: 96.5", 96.5},
        {"  Xft.dpi :\t144\r\n", 144},
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192},  // the last definition holds
        {"", std::nullopt},
        {"Xft.dpix:\t192\n*dpi:\t192\nXft.dpi\t192\n", std::nullopt},
        {"Xft.dpi:\t\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t96,5\n", std::nullopt},
        {"Xft.dpi:\t192\nXft.dpi:\tnan\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        EXPECT_EQ(XResources::xftDpi(c.database), c.dpi);
    }
}

}  // namespace
}  // namespace lumi::platform
