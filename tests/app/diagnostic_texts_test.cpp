/*
 * Compares the French diagnostic texts, built from plain fact records, with their exact wording,
 * down to spaces and separators. Two helpers give a receiver's facts and a host's facts, and the
 * tests change the fields they need, so a new value in a helper alters the expected lines of
 * several tests. The last test covers the parsing of package and processor listings, which are
 * passed in as text, so nothing is asked of the machine running it.
 */
#include "app/diagnostic_texts.h"

#include <gtest/gtest.h>

#include "app/system_diagnostics.h"

namespace lumi::app {
namespace {

using namespace DiagnosticTexts;

DiagnosticFacts receiverOnly() {
    DiagnosticFacts f;
    f.version = "0.1.0";
    f.build = "abc123";
    f.model = "ThinkPad X1";
    f.osVersion = "6.1.0";
    f.processor = "x86_64 Intel(R) Core(TM) i7";
    f.signature = "non sign\u00e9";
    f.programPath = "/opt/Lumitravex";
    f.link = core::LinkType::wifi;
    f.address = "192.168.1.20";
    // The fractions show that screen sizes are cut, not rounded: 1512.7 by 982.2 at 2.9 is
    // expected as 1512×982 pt @2x.
    f.screens = {{"eDP-1", 1512.7, 982.2, 2.9}};
    f.receiverEnabled = true;
    f.forwardsKeyboard = false;
    f.mainScreen.pixelWidth = 3024;
    f.mainScreen.pixelHeight = 1964;
    f.mainScreen.scale = 2;
    // Cut in the same way: 120.7 is printed as 120 Hz, where rounding would give 121.
    f.mainScreen.refreshRate = 120.7;
    f.mainScreen.hardwareDecodeH264 = true;
    return f;
}

HostFacts host() {
    HostFacts h;
    h.profile = core::QualityProfile::lowBandwidth;
    h.localCursor = true;
    h.autoConnect = true;
    h.allowsTouchControl = false;
    h.screenPermission = true;
    h.accessibilityPermission = false;
    // HEVC encoding is left unset on purpose for the summary, which prints "?" for an unknown
    // answer and "false" for a known no.
    h.hardwareEncodeH264 = false;
    return h;
}

TEST(DiagnosticTexts, ContextLinesWithoutAndWithAHost) {
    DiagnosticFacts f = receiverOnly();
    const std::vector<std::string> receiver = {
        "Lumitravex 0.1.0 (build abc123)",
        "ThinkPad X1 \u00b7 Linux 6.1.0 \u00b7 x86_64 Intel(R) Core(TM) i7",
        "Signature : non sign\u00e9 \u00b7 /opt/Lumitravex",
        "R\u00e9seau : Wi-Fi 192.168.1.20",
        "\u00c9crans : eDP-1 1512\u00d7982 pt @2x",
        "Cet ordinateur comme \u00e9cran : oui \u00b7 son clavier et sa souris pilotent l\u2019autre "
        "ordinateur : non",
    };
    EXPECT_EQ(reportContextLines(f), receiver);

    // A host adds two lines to the six above, its settings and its permissions, which makes eight.
    // The emptied version and build fall back to "dev" and "?".
    f.host = host();
    f.version.clear();
    f.build.clear();
    f.screens.push_back({"HDMI-1", 1920, 1080, 1});
    const auto lines = reportContextLines(f);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Lumitravex dev (build ?)");
    EXPECT_EQ(lines[4], "\u00c9crans : eDP-1 1512\u00d7982 pt @2x ; HDMI-1 1920\u00d71080 pt @1x");
    EXPECT_EQ(
        lines[6],
        "Ordinateur principal : profil \u00c9conomie \u00b7 curseur dessin\u00e9 par le r\u00e9cepteur : oui "
        "\u00b7 reconnexion auto : oui \u00b7 contr\u00f4le depuis l\u2019autre \u00e9cran : non");
    // A missing permission is written in capitals, unlike the plain "non" of a setting that is
    // off.
    EXPECT_EQ(lines[7],
              "Autorisations : Enregistrement de l\u2019\u00e9cran oui \u00b7 Accessibilit\u00e9 NON");
}

TEST(DiagnosticTexts, NetworkLineWithoutAddressAndWithAFallbackPort) {
    struct Case {
        core::LinkType link;
        std::optional<std::string> address;
        std::optional<std::uint16_t> port;
        // The address keeps its place even when absent: the first line ends with a space, and the
        // third has two spaces before the dot. The port part appears only when a fallback port is
        // set.
        const char* line;
    } cases[] = {
        {core::LinkType::ethernet, std::nullopt, std::nullopt, "R\u00e9seau : Ethernet "},
        {core::LinkType::loopback, "127.0.0.1", 52802, "R\u00e9seau : Local 127.0.0.1 \u00b7 port 52802"},
        {core::LinkType::other, std::nullopt, 52803, "R\u00e9seau : R\u00e9seau  \u00b7 port 52803"},
    };
    for (const auto& c : cases) {
        DiagnosticFacts f;
        f.link = c.link;
        f.address = c.address;
        f.fallbackPort = c.port;
        EXPECT_EQ(networkLine(f), c.line);
    }
}

TEST(DiagnosticTexts, SummaryWithReceptionHostAndSessions) {
    DiagnosticFacts f = receiverOnly();
    // Stream figures are rounded, unlike screen sizes: 59.6 becomes 60 and 12.34 becomes 12.3. An
    // exact tie goes to the even digit, so 3.25 gives 3.2, and the bitrate of 8.25 below gives
    // 8.2.
    f.receiving = receiver::ReceiverStats{59.6, 12.34, 3.25, "2560\u00d71440", "HEVC", true};
    HostFacts h = host();
    h.receivers = {{"r1", "Bureau"}};
    host::HostStats stats;
    stats.fps = 60;
    stats.receiverFPS = 59.5;
    stats.bitrateMbps = 8.25;
    stats.targetMbps = 10;
    stats.rttMs = 1.26;
    stats.encodeMs = 4;
    stats.decodeMs = 2.5;
    stats.latencyMs = 16.4;
    stats.skippedFrames = 3;
    stats.codec = "H.264";
    stats.resolution = "1920\u00d71080";
    stats.link = core::LinkType::ethernet;
    // Only r1 is in the receiver list, so its line shows the name while the two others show their
    // ids. Lines follow the order of the ids, gone, r1, z, and not that of the names shown or of
    // insertion.
    h.sessions["r1"] = {host::HostSessionState{host::HostSessionState::Streaming{}}, stats};
    h.sessions["gone"] = {host::HostSessionState{host::HostSessionState::AwaitingApproval{"123456"}},
                          std::nullopt};
    // An ended session without a reason prints "none", and its error flag is kept in the line.
    h.sessions["z"] = {host::HostSessionState{host::HostSessionState::Ended{std::nullopt, true}},
                       std::nullopt};
    f.host = h;
    const std::vector<std::string> expected = {
        "Lumitravex 0.1.0",
        "ThinkPad X1 \u00b7 Linux 6.1.0 \u00b7 x86_64 Intel(R) Core(TM) i7",
        "R\u00e9seau : Wi-Fi 192.168.1.20",
        "\u00c9cran : 3024\u00d71964 @2.0x 120 Hz \u00b7 HW H.264 true HEVC false",
        "R\u00e9ception : 60 i/s \u00b7 12.3 Mb/s \u00b7 d\u00e9codage 3.2 ms \u00b7 HEVC 2560\u00d71440",
        "Encodage mat\u00e9riel H.264 false HEVC ? \u00b7 profil \u00c9conomie",
        "\u2192 gone : awaitingApproval(123456)",
        "\u2192 Bureau : 60 i/s (re\u00e7u 60) \u00b7 8.2/10.0 Mb/s \u00b7 RTT 1.3 ms \u00b7 enc 4.0 ms "
        "\u00b7 d\u00e9c 2.5 ms "
        "\u00b7 ~16 ms \u00b7 saut\u00e9es 3 \u00b7 H.264 1920\u00d71080 \u00b7 Ethernet",
        "\u2192 z : ended(reason: none, isError: true)",
    };
    EXPECT_EQ(summaryLines(f), expected);

    // Without a host or a stream: neither the reception line nor the encoder line; a fractional scale.
    DiagnosticFacts plain = receiverOnly();
    // The summary keeps the fraction of the scale, with at least one decimal: 2 is written 2.0 and
    // 1.25 stays 1.25. The context lines cut it to a whole number instead.
    plain.mainScreen.scale = 1.25;
    const auto lines = summaryLines(plain);
    // What remains is the version, the machine, the network and the screen.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "\u00c9cran : 3024\u00d71964 @1.25x 120 Hz \u00b7 HW H.264 true HEVC false");
}

TEST(DiagnosticTexts, NamesAndTitleFromTheLocalTime) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 2 is March, and the later 7 and 1 are August and February.
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 9;
    // The file name pads each part to two digits, which keeps names in date order when sorted. The
    // title writes the day without a zero but still pads the time.
    EXPECT_EQ(reportBaseName(t), "Lumitravex-rapport-2026-03-07-040509");
    EXPECT_EQ(reportTitle("Poste", t), "Rapport Lumitravex \u2014 Poste \u2014 7 mars 2026 \u00e0 04:05:09");
    t.tm_mon = 7;
    t.tm_mday = 15;
    EXPECT_EQ(frenchDateTime(t), "15 ao\u00fbt 2026 \u00e0 04:05:09");
    t.tm_mon = 1;
    // Long month names are shortened with a dot, as here, while "mars" and "août" are written
    // whole.
    EXPECT_EQ(frenchDateTime(t), "15 f\u00e9vr. 2026 \u00e0 04:05:09");
}

TEST(DiagnosticTexts, SignatureAndOriginFromDpkg) {
    EXPECT_EQ(signingDescription({}), "non sign\u00e9");
    EXPECT_EQ(signingDescription({"lumitravex", "0.1.0"}), "paquet lumitravex 0.1.0");

    // The first two entries must be passed over: one has a longer name that begins the same way,
    // the other is the right package, removed with its configuration left behind. Only the third
    // matches in both name and status.
    const char* status =
        "Package: lumitravex-extra\nStatus: install ok installed\nVersion: 9\n\n"
        "Package: lumitravex\nStatus: deinstall ok config-files\nVersion: 0.0.9\n\n"
        "Package: lumitravex\nStatus: install ok installed\nArchitecture: amd64\nVersion: 0.1.0\n";
    EXPECT_EQ(SystemDiagnostics::installedVersion(status, "lumitravex"), "0.1.0");
    // A version line alone is not enough: a removed package still has one and counts as not
    // installed.
    EXPECT_EQ(SystemDiagnostics::installedVersion("Package: lumitravex\nStatus: deinstall ok config-files\n"
                                                  "Version: 0.0.9\n",
                                                  "lumitravex"),
              std::nullopt);
    EXPECT_TRUE(SystemDiagnostics::listNames("/.\n/usr/bin\n/usr/bin/lumitravex\n", "/usr/bin/lumitravex"));
    // Paths are compared as whole lines, so a longer path that begins with the wanted one does not
    // match.
    EXPECT_FALSE(SystemDiagnostics::listNames("/usr/bin/lumitravex-peer\n", "/usr/bin/lumitravex"));

    EXPECT_EQ(SystemDiagnostics::processorLabel("x86_64", "processor\t: 0\nmodel name\t: AMD EPYC 7B13\n"),
              "x86_64 AMD EPYC 7B13");
    // Without a "model name" line, as in this ARM listing, the label is the architecture alone,
    // with no trailing space.
    EXPECT_EQ(SystemDiagnostics::processorLabel("aarch64", "processor\t: 0\nCPU part\t: 0xd0c\n"), "aarch64");
}

}  // namespace
}  // namespace lumi::app
