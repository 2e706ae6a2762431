#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QFont>
#include <QString>

namespace lumi::ui {

// The symbols the windows draw, by name, mapped once onto glyphs of the Material Icons font (Debian's
// fonts-material-design-icons-iconfont). A name outside the table does not compile: SymbolName's
// constructor checks it while compiling, so a missing icon can never turn into an empty square at run time.
struct SymbolEntry {
    std::string_view name;
    char16_t codepoint;
};

inline constexpr std::array<SymbolEntry, 33> kSymbolTable = {{
    {"arrow.clockwise.circle.fill", 0xF053},         // restart_alt
    {"arrow.triangle.2.circlepath", 0xE627},         // sync
    {"bolt.horizontal.fill", 0xEA0B},                // bolt
    {"cable.connector", 0xEFE6},                     // cable
    {"checkmark.circle.fill", 0xE86C},               // check_circle
    {"checkmark.seal.fill", 0xEF76},                 // verified
    {"cursorarrow.motionlines", 0xE569},             // near_me
    {"desktopcomputer", 0xE30B},                     // desktop_mac
    {"display", 0xEF5B},                             // monitor
    {"dot.radiowaves.left.and.right", 0xE51E},       // sensors
    {"exclamationmark.circle.fill", 0xE000},         // error
    {"exclamationmark.triangle.fill", 0xE002},       // warning
    {"gearshape", 0xE8B8},                           // settings
    {"gearshape.fill", 0xE8B8},                      // settings
    {"hand.tap.fill", 0xE913},                       // touch_app
    {"info.circle.fill", 0xE88E},                    // info
    {"ipad.landscape", 0xE32F},                      // tablet
    {"laptopcomputer", 0xE320},                      // laptop_mac
    {"lock.fill", 0xE897},                           // lock
    {"lock.shield.fill", 0xE8E8},                    // verified_user
    {"macmini", 0xE30A},                             // computer
    {"minus.circle", 0xE15D},                        // remove_circle_outline
    {"network", 0xEB2F},                             // lan
    {"pc", 0xE30C},                                  // desktop_windows
    {"photo", 0xE410},                               // photo
    {"plus.circle", 0xE148},                         // add_circle_outline
    {"record.circle.fill", 0xE837},                  // radio_button_checked
    {"rectangle.on.rectangle", 0xE3E0},              // filter_none
    {"rectangle.on.rectangle.circle.fill", 0xE0E2},  // screen_share
    {"rectangle.split.2x1", 0xE949},                 // vertical_split
    {"rectangle.split.2x1.fill", 0xE949},            // vertical_split
    {"slider.horizontal.3", 0xE429},                 // tune
    {"wifi", 0xE63E},                                // wifi
}};

// The entry's position, or -1. An index, not a pointer: sanitizer builds cannot compare a pointer into the
// table with null in a constant expression.
constexpr int findSymbolIndex(std::string_view name) {
    for (std::size_t i = 0; i < kSymbolTable.size(); ++i)
        if (kSymbolTable[i].name == name) return static_cast<int>(i);
    return -1;
}

constexpr const SymbolEntry* findSymbol(std::string_view name) {
    const int index = findSymbolIndex(name);
    return index < 0 ? nullptr : &kSymbolTable[static_cast<std::size_t>(index)];
}

// A symbol name known to be in the table.
class SymbolName {
  public:
    // Only for names written in the code: an unknown one is a compile error.
    consteval SymbolName(const char* name) : entry_(&kSymbolTable[checkedIndex(name)]) {}
    // For names computed at run time.
    static constexpr std::optional<SymbolName> lookup(std::string_view name) {
        const SymbolEntry* entry = findSymbol(name);
        if (!entry) return std::nullopt;
        return SymbolName(entry);
    }

    constexpr std::string_view name() const { return entry_->name; }
    constexpr char16_t codepoint() const { return entry_->codepoint; }
    // The glyph as text, to draw in symbolFont.
    QString text() const { return QString(QChar(entry_->codepoint)); }
    constexpr bool operator==(const SymbolName& other) const { return entry_ == other.entry_; }

  private:
    static consteval std::size_t checkedIndex(const char* name) {
        const int index = findSymbolIndex(name);
        if (index < 0) throw "unknown symbol name";  // not a constant expression: fails to compile
        return static_cast<std::size_t>(index);
    }
    constexpr explicit SymbolName(const SymbolEntry* entry) : entry_(entry) {}
    const SymbolEntry* entry_;
};

// The family of the icon font, and the font at a pixel size (one point of the design is one pixel).
inline constexpr const char* kSymbolFontFamily = "Material Icons";
QFont symbolFont(double pixelSize);

}  // namespace lumi::ui
