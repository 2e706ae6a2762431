#include "platform/input/x_server_keymap.h"

#include <algorithm>
#include <cstring>

#include "platform/log/log.h"
#include "platform/x11/x_connection.h"
// Xlib after std headers: its macros break them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace lumi::platform {

XServerKeymap::XServerKeymap(XConnection& connection) : connection_(connection) {
    if (connection_.dead()) return;
    Display* d = connection_.get();
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) {
        xkbEventBase_ = -1;
        return;
    }
    const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, mask, mask);
}

XServerKeymap::~XServerKeymap() {
    unbindSpares();
}

void XServerKeymap::followChanges() {
    if (connection_.dead()) return;
    Display* d = connection_.get();
    // This connection selects nothing else: every event is a keymap change of some kind.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == xkbEventBase_ || event.type == MappingNotify) stale_ = true;
    }
}

void XServerKeymap::load() {
    stale_ = false;
    symbols_.clear();
    modifier_.clear();
    byName_.clear();
    if (connection_.dead() || xkbEventBase_ < 0) return;
    Display* d = connection_.get();
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return;
    if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) != Success) {
        XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
        return;
    }
    minKeycode_ = xkb->min_key_code;
    maxKeycode_ = xkb->max_key_code;
    symbols_.assign(maxKeycode_ + 1, {});
    modifier_.assign(maxKeycode_ + 1, false);
    auto nameOf = [](const char* raw) { return std::string(raw, strnlen(raw, XkbKeyNameLength)); };
    for (int kc = minKeycode_; kc <= maxKeycode_; ++kc) {
        modifier_[kc] = xkb->map->modmap && xkb->map->modmap[kc] != 0;
        const int groups = XkbKeyNumGroups(xkb, kc);
        bool any = false;
        for (int g = 0; g < groups; ++g) {
            for (int level = 0; level < XkbKeyGroupWidth(xkb, kc, g); ++level)
                any = any || XkbKeySymEntry(xkb, kc, level, g) != NoSymbol;
        }
        if (any) {
            for (int level = 0; level < XkbKeyGroupWidth(xkb, kc, XkbGroup1Index); ++level)
                symbols_[kc].push_back(static_cast<std::uint32_t>(XkbKeySymEntry(xkb, kc, level, 0)));
        }
        if (xkb->names->keys) {
            const std::string name = nameOf(xkb->names->keys[kc].name);
            if (!name.empty()) byName_.emplace(name, kc);
        }
    }
    for (int i = 0; xkb->names->key_aliases && i < xkb->names->num_key_aliases; ++i) {
        const auto& alias = xkb->names->key_aliases[i];
        if (auto it = byName_.find(nameOf(alias.real)); it != byName_.end())
            byName_.emplace(nameOf(alias.alias), it->second);
    }
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    // A spare that someone else's keymap has since replaced is theirs now.
    std::erase_if(spares_, [&](const auto& spare) {
        const auto& syms = symbols_[spare.second];
        return syms.empty() || syms.front() != spare.first;
    });
}

std::optional<int> XServerKeymap::bySymbol(std::uint32_t sym, const char* preferredName) const {
    auto carries = [&](int kc) {
        const auto& syms = symbols_[kc];
        return std::find(syms.begin(), syms.end(), sym) != syms.end();
    };
    if (auto it = byName_.find(preferredName); it != byName_.end() && carries(it->second)) return it->second;
    // The key that gives the symbol without Shift, else one that gives it at any level (the keypad's digits
    // sit on the second level).
    for (int kc = minKeycode_; kc <= maxKeycode_; ++kc) {
        if (!symbols_[kc].empty() && symbols_[kc].front() == sym) return kc;
    }
    for (int kc = minKeycode_; kc <= maxKeycode_; ++kc) {
        if (carries(kc)) return kc;
    }
    return std::nullopt;
}

std::optional<int> XServerKeymap::bindSpare(std::uint32_t sym) {
    if (spares_.size() >= maxSpares || connection_.dead()) return std::nullopt;
    // From the top, where keycodes are the least likely to be keys a keyboard really has, but below the
    // last `minKeycode_` ones: XInput 1 state readers (xinput) list key bits only up to the device's key
    // count (max - min + 1), so a key held at 248 and above would look released to them.
    for (int kc = std::min(maxKeycode_, maxKeycode_ - minKeycode_); kc >= minKeycode_; --kc) {
        if (!symbols_[kc].empty() || modifier_[kc]) continue;
        KeySym keysym = sym;
        const int error =
            connection_.trap([&] { XChangeKeyboardMapping(connection_.get(), kc, 1, &keysym, 1); });
        if (error != 0) {
            Log::session().warn("input: could not bind key symbol 0x{:x} to keycode {} (X error {})", sym, kc,
                                error);
            return std::nullopt;
        }
        // The server announces the change; until it is read back this is what the keymap holds.
        symbols_[kc] = {sym};
        spares_[sym] = kc;
        Log::session().info("input: key symbol 0x{:x} has no key on this keymap; bound to spare keycode {}",
                            sym, kc);
        return kc;
    }
    return std::nullopt;
}

void XServerKeymap::unbindSpares() {
    if (spares_.empty() || connection_.dead()) return;
    followChanges();
    if (stale_) load();
    Display* d = connection_.get();
    for (const auto& [sym, kc] : spares_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(d, kc, 1, &none, 1);
    }
    spares_.clear();
    XSync(d, False);
}

std::optional<int> XServerKeymap::keycode(const KeyMap::Key& key) {
    followChanges();
    if (stale_) load();
    // Without XKB's view (no extension, or the server refused the request), keys go by evdev position.
    if (symbols_.empty()) return key.evdevKeycode;
    if (key.positional) {
        if (auto it = byName_.find(key.name); it != byName_.end()) return it->second;
    }
    if (key.sym == 0) return std::nullopt;
    if (auto kc = bySymbol(key.sym, key.name)) return kc;
    return bindSpare(key.sym);
}

}  // namespace lumi::platform
