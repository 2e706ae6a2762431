#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>

#include "platform/queue/published.h"
#include "ui/model/host_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace lumi::ui {

// Adds a receiver by its address when discovery is blocked, and lists and removes the addresses added
// so. Built anew each time the host section opens it, so the field and the error start empty. Main thread.
class AddressPopover : public QFrame {
    Q_OBJECT

  public:
    static constexpr int kWidth = 340;

    AddressPopover(HostModel& model, std::function<void()> onDone, QWidget* parent = nullptr);

    // The add action of the button and of Return: a refused address stays in the field with the error
    // under it; an accepted one clears the field and calls onDone.
    void add();
    QLineEdit* field() const { return field_; }
    QPushButton* addButton() const { return addButton_; }
    std::optional<QString> error() const;
    // The addresses listed, in order.
    std::vector<QString> listedAddresses() const;

  private:
    void showAddresses(const std::vector<std::string>& addresses);

    HostModel& model_;
    std::function<void()> onDone_;
    QLineEdit* field_;
    QPushButton* addButton_;
    QLabel* error_;
    QWidget* list_;
    std::vector<std::string> shown_;
    bool listed_ = false;
    platform::Subscription subscription_;
};

// An empty text or one of spaces and tabs only.
bool isBlankAddress(const QString& text);

}  // namespace lumi::ui
