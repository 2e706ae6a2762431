#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "platform/queue/clock.h"
#include "platform/queue/published.h"
#include "ui/main/address_popover.h"
#include "ui/main/notice_card.h"
#include "ui/model/host_model.h"

class QGridLayout;
class QToolButton;

namespace lumi::ui {

class AccessibilityCard;
class DeviceCard;
class EmptyScreensCard;
class PermissionCard;
class QualityBar;
class SymbolTextLabel;

// The part of the main window from which this computer extends onto other screens: the permission
// notices, the header with the search indicator and the address button, one card per receiver (or the
// empty card), the last error, the USB hint and the quality bar. Main thread.
class HostSection : public QWidget {
    Q_OBJECT

  public:
    struct Options {
        HelpOpener openHelp = showPermissionHelp;
        const platform::Clock* clock = nullptr;  // the system clock when null
    };

    explicit HostSection(HostModel& model, QWidget* parent = nullptr);
    HostSection(HostModel& model, Options options, QWidget* parent = nullptr);
    ~HostSection() override;

    // The address popover: open or closed, as the address button toggles it.
    void setAddressPopoverOpen(bool open);
    AddressPopover* addressPopover() const { return popover_; }
    QToolButton* addressButton() const { return addressButton_; }
    const std::vector<DeviceCard*>& cards() const { return cards_; }
    // The context menu entry of a card, when it has one ("Retirer cet écran" for a typed address).
    void removeTypedReceiver(const std::string& receiverID);

  private:
    void apply(const HostState& state);
    void rebuildCards(const HostState& state);

    HostModel& model_;
    Options options_;
    PermissionCard* permission_;
    AccessibilityCard* accessibility_;
    QToolButton* addressButton_;
    QWidget* receivers_;
    QGridLayout* grid_;
    EmptyScreensCard* empty_;
    SymbolTextLabel* error_;
    SymbolTextLabel* usbHint_;
    QualityBar* quality_;
    std::vector<DeviceCard*> cards_;
    std::vector<std::string> cardIDs_;
    QPointer<AddressPopover> popover_;
    platform::Subscription subscription_;
};

}  // namespace lumi::ui
