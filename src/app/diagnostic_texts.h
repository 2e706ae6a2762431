#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/link/link_type.h"
#include "core/wire/control_messages.h"
#include "core/wire/quality_profile.h"
#include "host/controller/host_controller.h"
#include "receiver/session/receiver_stats.h"

namespace lumi::app {

// One screen of the desktop as Qt lists it: name, size in logical pixels, device pixel ratio.
struct ScreenFacts {
    std::string name;
    double width = 0;
    double height = 0;
    double scale = 1;
};

// The host role's settings and sessions as the diagnostics read them.
struct HostFacts {
    core::QualityProfile profile = core::QualityProfile::auto_;
    bool localCursor = false;
    bool autoConnect = false;
    bool allowsTouchControl = false;
    bool screenPermission = false;
    bool accessibilityPermission = false;
    // The last answer of the hardware encoder check; none until it has answered.
    std::optional<bool> hardwareEncodeH264;
    std::optional<bool> hardwareEncodeHEVC;
    std::vector<std::pair<std::string, std::string>> receivers;  // id, name
    std::map<std::string, host::SessionInfo> sessions;
};

// Everything the report's header lines and the copied summary say, read from the program at one moment.
struct DiagnosticFacts {
    std::string version;  // the project's version; empty: "dev"
    std::string build;    // the commit it was built from; empty: "?"
    std::string model;
    std::string osVersion;
    std::string processor;  // architecture and model, as the system names them
    std::string signature;  // signingDescription
    std::string programPath;
    core::LinkType link = core::LinkType::other;
    std::optional<std::string> address;
    std::optional<std::uint16_t> fallbackPort;
    std::vector<ScreenFacts> screens;
    bool receiverEnabled = false;
    bool forwardsKeyboard = false;
    core::ReceiverInfo mainScreen;  // as the receiver announces it
    std::optional<receiver::ReceiverStats> receiving;
    std::optional<HostFacts> host;  // none without a host role
};

// The French texts of the diagnostic actions, as pure functions of the facts. Numbers go through the
// locale-free formatter.
namespace DiagnosticTexts {

// The report's header lines, in order: version, machine, signature, network, screens, receiver role, and
// with a host role its settings and permissions.
std::vector<std::string> reportContextLines(const DiagnosticFacts& facts);
// The short summary put on the clipboard, one line each.
std::vector<std::string> summaryLines(const DiagnosticFacts& facts);

std::string machineLine(const DiagnosticFacts& facts);
std::string networkLine(const DiagnosticFacts& facts);
// "HDMI-1 1920×1080 pt @1x": whole numbers, truncated.
std::string screenDescription(const ScreenFacts& screen);
// "→ name : …" for one host session; the name is the receiver's when it is listed, else its id.
std::string sessionLine(const HostFacts& host, const std::string& id, const host::SessionInfo& info);
std::string sessionStateText(const host::HostSessionState& state);

// "Lumitravex-rapport-2026-03-07-142509" from a local time.
std::string reportBaseName(const std::tm& local);
// "7 mars 2026 à 14:25:09": the French medium date and time.
std::string frenchDateTime(const std::tm& local);
// "Rapport Lumitravex — <host> — <date and time>".
std::string reportTitle(const std::string& hostName, const std::tm& local);

// The signature line's word: the package the program was installed from, else "non signé".
struct Origin {
    std::optional<std::string> package;  // "lumitravex"
    std::optional<std::string> packageVersion;
};
std::string signingDescription(const Origin& origin);

}  // namespace DiagnosticTexts

}  // namespace lumi::app
