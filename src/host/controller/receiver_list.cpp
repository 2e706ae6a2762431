/*
 * Merges network, USB and typed receivers into one sorted list, and turns typed text into a host
 * and port. The sources are stored separately and combined afresh by each merged() call, so
 * changing one never disturbs the others. Typed entries are recognised by their id prefix, which
 * directAddress() strips again to find the address. parseManualAddress() is the single judge of
 * what counts as an address, both when one is added and when the list is built.
 */
#include "host/controller/receiver_list.h"

#include <algorithm>
#include <cctype>

#include "core/wire/lumitravex_protocol.h"
#include "host/session/host_session.h"

namespace lumi::host {

namespace {

// Every Unicode space in UTF-8 (the White_Space characters, and the invisible U+200B and U+FEFF that
// pasted text carries): a typed address with one of them at its ends is trimmed, with one inside refused.
constexpr std::string_view kSpaces[] = {
    " ",      "\t",     "\n",     "\r",     "\v",     "\f",     "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u200B", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF",
};

// Passes repeat until one cuts nothing, because spaces can be mixed in an order the table does not
// follow: with a tab then a blank in front, the first pass removes the tab and the second the
// blank. The result is a view into the caller's text.
std::string_view trimmed(std::string_view text) {
    for (bool cut = true; cut;) {
        cut = false;
        for (auto space : kSpaces) {
            if (text.starts_with(space)) text.remove_prefix(space.size()), cut = true;
            if (text.ends_with(space)) text.remove_suffix(space.size()), cut = true;
        }
    }
    return text;
}

bool hasSpace(std::string_view text) {
    return std::any_of(std::begin(kSpaces), std::end(kSpaces),
                       [&](std::string_view space) { return text.find(space) != std::string_view::npos; });
}

// A decimal port with an optional leading plus sign, 1 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    // The sign goes first, so it does not count towards the five characters.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow. Leading zeros
    // count: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // The unsigned char matters: std::tolower is undefined for the negative values that bytes of
    // UTF-8 letters can have as plain char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

void ReceiverList::setNetwork(const std::vector<DiscoveredReceiver>& list) {
    // Replaces the earlier list, so a receiver missing from the new one is gone. With an empty own
    // id nothing is filtered.
    network_.clear();
    for (const auto& receiver : list)
        if (ownID_.empty() || receiver.id != ownID_) network_.push_back(receiver);
}

void ReceiverList::keepUsbDevices(const std::set<std::int64_t>& attached) {
    std::erase_if(usb_, [&](const auto& entry) { return !attached.count(entry.first); });
}

std::optional<ReceiverList::Added> ReceiverList::addManualAddress(std::string_view text) {
    // Trimmed before the comparison, so the same address typed with extra spaces is no second
    // entry. The comparison is by exact text: a host with and without its port are two entries.
    const std::string address(trimmed(text));
    if (!manualReceiver(address)) return std::nullopt;
    const bool isNew = std::find(manual_.begin(), manual_.end(), address) == manual_.end();
    if (isNew) manual_.push_back(address);
    return Added{address, isNew};
}

std::vector<DiscoveredReceiver> ReceiverList::merged() const {
    std::vector<DiscoveredReceiver> list = network_;
    // setManualAddresses() stores its list unchecked; texts that are no address are left out here.
    for (const auto& address : manual_)
        if (auto receiver = manualReceiver(address)) list.push_back(std::move(*receiver));
    // USB comes last so that it can find the network entry with the same id and only mark it. Two
    // devices whose hellos carry the same id also share one entry, which keeps the higher device
    // number, as the map runs in ascending order.
    for (const auto& [deviceID, hello] : usb_) {
        const auto& id = hello.deviceID;  // clang 14 lambdas cannot capture a structured binding
        auto same = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == id; });
        if (same != list.end()) {
            same->usbDeviceID = deviceID;
            continue;
        }
        // The endpoint keeps its default; directAddress() tells a USB-only receiver by the empty
        // endpoint name.
        DiscoveredReceiver usb;
        usb.id = hello.deviceID;
        usb.name = hello.name;
        usb.model = hello.model;
        usb.usbDeviceID = deviceID;
        list.push_back(std::move(usb));
    }
    // Stable, so entries with equal names stay in source order: network, typed, USB.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return lowered(a.name) < lowered(b.name); });
    return list;
}

bool ReceiverList::sameIds(const std::vector<DiscoveredReceiver>& a,
                           const std::vector<DiscoveredReceiver>& b) {
    // The form with both ends also compares lengths, so a list that merely begins with the other
    // is different.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.id == y.id; });
}

std::string ReceiverList::describe(const std::vector<DiscoveredReceiver>& list) {
    std::string out;
    for (const auto& r : list) {
        if (!out.empty()) out += ", ";
        out += r.usbDeviceID ? r.name + " (USB)" : r.name;
    }
    return out;
}

std::optional<std::pair<std::string, std::uint16_t>> ReceiverList::parseManualAddress(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || hasSpace(text)) return std::nullopt;
    const auto close = text.find(']');
    // Brackets separate an IPv6 host from its port: "[fe80::1]:7000" gives "fe80::1" and 7000,
    // "[fe80::1]" the default port. Anything but a colon after the bracket is refused.
    if (text.front() == '[' && close != std::string_view::npos) {
        std::string host(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (rest.empty()) return std::pair{host, core::LumitravexProtocol::defaultPort};
        if (rest.front() != ':') return std::nullopt;
        const auto port = parsePort(rest.substr(1));
        if (!port) return std::nullopt;
        return std::pair{host, *port};
    }
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons == 0) return std::pair{std::string(text), core::LumitravexProtocol::defaultPort};
    // Two or more colons mean a bare IPv6 address. Its last group cannot be told from a port, so
    // "fe80::1:7000" is a host as a whole.
    if (colons >= 2) return std::pair{std::string(text), core::LumitravexProtocol::defaultPort};
    const auto colon = text.find(':');
    const auto host = text.substr(0, colon);
    const auto port = parsePort(text.substr(colon + 1));
    if (host.empty() || !port) return std::nullopt;
    return std::pair{std::string(host), *port};
}

std::optional<DiscoveredReceiver> ReceiverList::manualReceiver(std::string_view address) {
    if (!parseManualAddress(address)) return std::nullopt;
    DiscoveredReceiver receiver;
    // The id is built from the address as given, so callers pass it trimmed, as addManualAddress()
    // does; otherwise one address could get two ids.
    receiver.id = std::string(manualPrefix) + std::string(address);
    receiver.name = std::string(address);
    receiver.model = "manual";
    return receiver;
}

std::optional<std::pair<std::string, std::uint16_t>> ReceiverList::directAddress(
    const DiscoveredReceiver& receiver) {
    if (receiver.id.starts_with(manualPrefix))
        return parseManualAddress(receiver.id.substr(manualPrefix.size()));
    // A receiver found on the network as well has an endpoint name and gets none here, even when
    // its USB device is known.
    if (receiver.usbDeviceID && receiver.endpoint.name.empty())
        return std::pair{std::string(HostSession::usbPlaceholderHost), usbPlaceholderPort};
    return std::nullopt;
}

}  // namespace lumi::host
