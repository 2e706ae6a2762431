/*
 * Turns the command line into PeerToolOptions or an error text, and builds the usage text. The
 * parser walks the arguments once, left to right: built-in flags are matched first, and what is
 * left is offered to the extensions, whose flags() also feed the usage, so they must exist before
 * parsing. After the walk it checks how the flags combine, fills in the name and lets the
 * extensions validate the result. Errors come back with the usage attached, ready to print, and
 * isUnknownArgument tells one kind from the others by its text.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "peer_tool.h"
#include "platform/system/system_info.h"

namespace lumi::tools {

namespace {

// Plain text that the parser never reads: a new built-in flag or a changed limit, such as 86400,
// has to be edited both here and in the code. It ends with a newline because peerToolUsage appends
// the extensions' flag lines straight after it.
const char* kUsage =
    R"(usage: lumitravex-peer --role host|receiver (--listen PORT [--bind ADDR] [--once] | --connect HOST:PORT)
                      [--name NAME] [--dir DIR] [--timeout S] [--send-all] [--bye TEXT] [--session]
  --role host|receiver  the role this side plays
  --listen PORT         accept connections on PORT (0: any free port, printed as "listening port=<p>")
  --bind ADDR           address to listen on (default 127.0.0.1)
  --once                serve one connection, then exit
  --connect HOST:PORT   connect to a listening peer ([::1]:PORT for IPv6)
  --name NAME           the name put in the hello (default: this computer's name)
  --dir DIR             folder for identity and trust files (default: a fresh temporary folder)
  --timeout S           handshake timeout in seconds (default 10, at most 86400)
  --idle-timeout S      end a link that sends nothing for S seconds (default: never)
  --send-all            after authentication, send one message of every type this role sends
  --bye TEXT            after the exchange, close with this farewell
  --session             receiver: serve hosts through the receiver service and session (pairing with
                        --pairing accept|refuse, decoding, statistics and probe batches every second);
                        host: run the real host session against the receiver given by --connect
       lumitravex-peer --role receiver --controller [--listen PORT] [--pairing accept|refuse] [--window]
       lumitravex-peer --role host --controller [--connect HOST:PORT]... [--source pattern|screen] [--browse]
  --controller          receiver: run the receiver controller (default port 52801); see its flags below
                        host: run the host controller, connecting every --connect address (and, with
                        --browse, listing the receivers found on the network)
       lumitravex-peer --browse [--seconds S]
  --browse              print the receivers found on the network and over USB, one line per change
  --seconds S           how long --browse runs (default 5)
Prints one line per event on standard output; logs go to standard error. Exit status 0 when the link
ended without error after authenticating, 2 for an unknown option, 1 otherwise.
)";

// Shared by the parser, which writes it, and isUnknownArgument, which looks for it, so that both
// agree on the wording.
constexpr const char* kUnknownArgument = "unknown argument ";

// A day: longer waits are typing mistakes, and far larger ones would not convert to a duration.
constexpr double kMaxTimeoutSeconds = 86400;

// Accepts only a whole decimal number: "80x" stops before the end, "-1" and "" do not parse, and
// 70000 fits in unsigned but fails the 65535 check, which also keeps the cast below from losing
// bits.
std::optional<std::uint16_t> parsePort(std::string_view text, bool allowZero) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535 || (!allowZero && value == 0))
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string peerToolUsage(const std::vector<std::unique_ptr<PeerToolExtension>>& extensions) {
    std::string text = kUsage;
    std::vector<std::string> listed;  // a flag shared by two flows is shown once
    for (const auto& e : extensions)
        for (const auto& f : e->flags()) {
            // The first extension to list a name supplies the help text shown for it.
            if (std::find(listed.begin(), listed.end(), f.name) != listed.end()) continue;
            listed.push_back(f.name);
            // Two spaces, 21 columns and one space start the help at column 24, in line with the
            // built-in flags above; a longer flag pushes its help to the right.
            text += fmt::format("  {:<21} {}\n", f.name + (f.takesValue ? " " + f.valueName : ""), f.help);
        }
    return text;
}

// Matches the prefix that wrong() puts before its text: "lumitravex-peer: unknown argument --foo"
// is true and makes main exit with 2, while "lumitravex-peer: --role is required" is false and
// gives 1.
bool isUnknownArgument(const std::string& error) {
    return error.starts_with(std::string("lumitravex-peer: ") + kUnknownArgument);
}

tl::expected<PeerToolOptions, std::string> parsePeerToolOptions(
    int argc, char** argv, const std::vector<std::unique_ptr<PeerToolExtension>>& extensions) {
    // Builds the complete error: program name, message, then the full usage. Text that has been
    // through here must not go through again, or the usage would appear twice.
    auto wrong = [&](const std::string& text) {
        return tl::unexpected(fmt::format("lumitravex-peer: {}\n{}", text, peerToolUsage(extensions)));
    };
    PeerToolOptions o;
    // Kept apart from o.role so that a missing --role is refused instead of running with whatever
    // o.role holds.
    bool roleGiven = false;
    std::optional<std::string> name;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first '=' only, so "--bye=a=b" gives the flag "--bye" and the value "a=b".
        // Arguments without the leading "--" stay whole.
        if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
            inlineValue = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
        }
        // Advances the outer loop's i when it takes the next argument, so that the value is not
        // parsed as a flag afterwards. Call it at most once per flag, as a second call would
        // consume another argument.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        // The error already went through wrong(), so callers pass it on unchanged.
        auto needValue = [&]() -> tl::expected<std::string, std::string> {
            auto v = value();
            if (!v) return tl::unexpected(wrong(flag + " needs a value").value());
            return *v;
        };

        // Returns at once: later arguments are not looked at and no role or address is required,
        // but a mistake before --help is still reported.
        if (flag == "--help" || flag == "-h") {
            o.help = true;
            return o;
        }
        if (flag == "--browse") {
            if (inlineValue) return wrong(flag + " takes no value");
            o.browse = true;
            continue;
        }
        if (flag == "--send-all" || flag == "--once" || flag == "--session") {
            // "--once=1" is an error, not a value silently dropped.
            if (inlineValue) return wrong(flag + " takes no value");
            (flag == "--once" ? o.once : flag == "--session" ? o.session : o.sendAll) = true;
            continue;
        }
        if (flag == "--controller") {
            if (inlineValue) return wrong(flag + " takes no value");
            o.controller = true;
            continue;
        }
        if (flag == "--role" || flag == "--listen" || flag == "--bind" || flag == "--connect" ||
            flag == "--name" || flag == "--dir" || flag == "--timeout" || flag == "--idle-timeout" ||
            flag == "--bye" || flag == "--seconds") {
            auto v = needValue();
            if (!v) return tl::unexpected(v.error());
            if (flag == "--role") {
                auto role = core::deviceRoleFromRaw(*v);
                if (!role) return wrong("--role must be host or receiver");
                o.role = *role;
                roleGiven = true;
            } else if (flag == "--listen") {
                // Port 0 counts as given, since the later checks ask whether listenPort is set and
                // not what it holds.
                auto port = parsePort(*v, true);
                if (!port) return wrong("--listen needs a port number");
                o.listenPort = *port;
            } else if (flag == "--bind") {
                o.bindAddress = *v;
            } else if (flag == "--connect") {
                // The last colon separates the port, so "[::1]:7000" splits into "[::1]" and
                // "7000"; the brackets are then removed, leaving "::1".
                auto colon = v->rfind(':');
                if (colon == std::string::npos || colon == 0) return wrong("--connect needs HOST:PORT");
                std::string host = v->substr(0, colon);
                if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                    host = host.substr(1, host.size() - 2);
                auto port = parsePort(std::string_view(*v).substr(colon + 1), false);
                if (!port) return wrong("--connect needs HOST:PORT with a port from 1 to 65535");
                // With several --connect flags the host and port keep the last one, while
                // connectAddresses collects them all in order.
                o.connectHost = host;
                o.connectPort = *port;
                o.connectAddresses.emplace_back(host, *port);
            } else if (flag == "--name") {
                name = *v;
            } else if (flag == "--dir") {
                o.dir = *v;
            } else if (flag == "--seconds") {
                char* end = nullptr;
                double s = std::strtod(v->c_str(), &end);
                // strtod stops at the first character it cannot use, so "5s" leaves end at 's' and
                // is refused. Empty text needs its own test because end is then already at the
                // terminator, and isfinite stops "nan", which would pass both comparisons.
                if (v->empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400)
                    return wrong("--seconds needs a positive number of seconds");
                o.browseSeconds = s;
            } else if (flag == "--idle-timeout") {
                char* end = nullptr;
                double s = std::strtod(v->c_str(), &end);
                if (v->empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > kMaxTimeoutSeconds)
                    return wrong(
                        fmt::format("--idle-timeout needs a number of seconds up to {}", kMaxTimeoutSeconds));
                o.idleTimeout = s;
            } else if (flag == "--timeout") {
                char* end = nullptr;
                double s = std::strtod(v->c_str(), &end);
                if (v->empty() || *end != '\0' || !std::isfinite(s) || s <= 0)
                    return wrong("--timeout needs a positive number of seconds");
                // Tested separately from the check above so that a valid but too large number gets
                // a message naming the limit.
                if (s > kMaxTimeoutSeconds)
                    return wrong(fmt::format("--timeout is at most {} seconds", kMaxTimeoutSeconds));
                o.timeout = s;
            } else if (flag == "--bye") {
                o.bye = *v;
            }
            continue;
        }
        bool known = false;
        std::optional<std::string> taken;  // a flag shared by two flows reads its value once
        // No break on a match: each extension that lists the flag gets it through parseFlag with
        // the same value, and the first error ends parsing. Built-in flags never get here, so an
        // extension cannot take over one of their names.
        for (const auto& e : extensions) {
            for (const auto& f : e->flags()) {
                if (f.name != flag) continue;
                known = true;
                std::string v;
                if (f.takesValue) {
                    if (!taken) {
                        auto given = needValue();
                        if (!given) return tl::unexpected(given.error());
                        taken = *given;
                    }
                    v = *taken;
                } else if (inlineValue) {
                    return wrong(flag + " takes no value");
                }
                if (auto error = e->parseFlag(flag, v)) return wrong(*error);
            }
        }
        // No value has been consumed for an unknown flag, so args[i] is still the argument as
        // typed, including any "=value" part.
        if (!known) return wrong(kUnknownArgument + args[i]);
    }
    // Leaves before the name is filled in and before any extension validates.
    if (o.browse && !o.controller) return o;  // browsing runs no link: no role or address
    if (!roleGiven) return wrong("--role is required");
    if (o.controller) {
        // A receiver may give --listen but neither --connect nor --browse; a host may give both of
        // those but not --listen. Neither form needs an address, so this branch returns before the
        // check below that demands one.
        const bool receiverForm = o.role == core::DeviceRole::receiver && !o.connectHost && !o.browse;
        const bool hostForm = o.role == core::DeviceRole::host && !o.listenPort;
        if (!(receiverForm || hostForm) || o.session || o.once)
            return wrong(
                "--controller goes with --role receiver and an optional --listen, or with --role host, "
                "--connect and --browse");
        // The computer's name is looked up only when --name was absent; an empty "--name=" still
        // counts as given.
        o.name = name ? *name : platform::SystemInfo::computerName();
        for (const auto& e : extensions)
            if (auto error = e->validate(o)) return wrong(*error);
        return o;
    }
    // Equal means both or neither were given; exactly one must be, since the run either listens or
    // connects.
    if (o.listenPort.has_value() == o.connectHost.has_value())
        return wrong("give either --listen or --connect");
    if (o.once && !o.listenPort) return wrong("--once goes with --listen");
    if (o.session && o.role == core::DeviceRole::receiver && !o.listenPort)
        return wrong("--session goes with --listen on the receiver (and with --connect on the host)");
    o.name = name ? *name : platform::SystemInfo::computerName();
    // Runs last so that extensions see the finished options, name included. They are asked in list
    // order and the first objection is the one reported.
    for (const auto& e : extensions)
        if (auto error = e->validate(o)) return wrong(*error);
    return o;
}

}  // namespace lumi::tools
