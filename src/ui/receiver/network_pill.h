#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/model/receiver_model.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {

class SignalBars;

// How this computer is connected, in a capsule: a symbol (orange warning without a network), the link's
// name with the address and port, and the signal bars while connected. Main thread.
class NetworkPill : public QWidget {
  public:
    static constexpr double kSpacing = 8, kPadX = 14, kPadY = 8, kSymbolSize = 12, kTextSize = 13;
    static constexpr double kFillOpacity = 0.06;

    struct Look {
        SymbolName symbol = "network";
        bool warning = false;  // orange symbol; otherwise the brand blue
        QString label;
        std::optional<int> bars;  // shown only while connected
        bool operator==(const Look&) const = default;
    };
    static Look look(const NetworkState& network, std::optional<std::uint16_t> port);

    explicit NetworkPill(QWidget* parent = nullptr);
    void set(const NetworkState& network, std::optional<std::uint16_t> port);
    const Look& current() const { return look_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Look look_;
    QLabel* symbol_;
    QLabel* label_;
    SignalBars* bars_;
};

}  // namespace lumi::ui
