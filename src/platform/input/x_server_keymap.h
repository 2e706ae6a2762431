#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/input/key_map.h"

namespace lumi::platform {

class XConnection;

// The X server's current keymap as the host posts keys into it: which keycode gives each key of the
// KeyMap table. Character keys are found by their XKB key name, the others by their key symbol (see
// KeyMap). The keymap is read again after the server announces a change (XKB map notifications on the
// connection), so a layout switched during a session is followed.
// A symbol the keymap lacks (F13 on most layouts) is bound to a spare keycode, one with no symbol and no
// modifier, for as long as this object lives; the binding is undone when it goes. Without a spare keycode
// the key cannot be made (none is answered).
// Thread: the owning connection's (one thread or serial queue at a time).
class XServerKeymap {
  public:
    explicit XServerKeymap(XConnection& connection);
    ~XServerKeymap();
    XServerKeymap(const XServerKeymap&) = delete;
    XServerKeymap& operator=(const XServerKeymap&) = delete;

    std::optional<int> keycode(const KeyMap::Key& key);

    // Spare keycodes bound at most at once: a handful of keys ever needs one.
    static constexpr std::size_t maxSpares = 24;

  private:
    void followChanges();
    void load();
    std::optional<int> bySymbol(std::uint32_t sym, const char* preferredName) const;
    std::optional<int> bindSpare(std::uint32_t sym);
    void unbindSpares();

    XConnection& connection_;
    int xkbEventBase_ = -1;
    bool stale_ = true;
    int minKeycode_ = 8;
    int maxKeycode_ = 255;
    // Per keycode, the symbols of the first group by level (empty: no symbol in any group).
    std::vector<std::vector<std::uint32_t>> symbols_;
    std::vector<bool> modifier_;  // the keycode is in the modifier map
    std::map<std::string, int> byName_;
    std::map<std::uint32_t, int> spares_;  // symbol → the spare keycode it is bound to
};

}  // namespace lumi::platform
