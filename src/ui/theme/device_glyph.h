#pragma once

#include <string_view>

#include <QWidget>

#include "ui/theme/brand.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {

// A square gradient tile with a white device symbol, casting a soft indigo shadow. Main thread.
class DeviceGlyph : public QWidget {
    Q_OBJECT

  public:
    struct Look {
        double cornerRadius = 0;
        double symbolSize = 0;  // pixels
        double shadowRadius = 0;
        double shadowOffsetY = 0;
        double shadowOpacity = 0.25;
        bool operator==(const Look&) const = default;
    };

    static Look look(double size);
    // The symbol for a device family ("ipad", "macbook", …); exact, case-sensitive names; "display" else.
    static SymbolName symbolName(std::string_view family);

    DeviceGlyph(std::string_view family, double size, const Gradient& gradient, QWidget* parent = nullptr);
    void set(std::string_view family, const Gradient& gradient);
    SymbolName symbol() const { return symbol_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double size_;
    Gradient gradient_;
    SymbolName symbol_;
};

}  // namespace lumi::ui
