#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QDialog>

#include "core/shell/ui_state.h"
#include "platform/fs/defaults.h"
#include "ui/controls/bound.h"
#include "ui/onboarding/onboarding_navigation.h"

class QPushButton;
class QVBoxLayout;

namespace lumi::ui {

class PageDots;

// What the first-run guide reads and calls. The host part is present only when this computer can be a
// host; it decides whether the permissions page exists.
struct OnboardingModel {
    struct Host {
        Watched<bool> screenGranted;
        Watched<bool> accessibilityGranted;
        std::function<void()> requestScreen;
        std::function<void()> requestAccessibility;
    };

    core::UIState* ui = nullptr;             // showOnboarding, appOutsideApplications, moveToApplications
    platform::Defaults* defaults = nullptr;  // where "onboardingDone" is written
    std::optional<Host> host;
};

class HostModel;

// The guide's model over the interface state, the defaults "onboardingDone" is written to and, when this
// computer can be a host, the host model's permissions.
OnboardingModel onboardingModelOf(core::UIState& state, platform::Defaults& defaults, HostModel* host);

// The first-run guide as a window-modal dialog over the main window (X11 has no sheets), 600 wide: the
// welcome page, the permissions (with a host), the ready page, then "Commencer" writes "onboardingDone"
// and clears UIState::showOnboarding. Return presses the primary button on every page. Closing the
// dialog otherwise (Escape, the window's close button) only hides it for this run: the flag is not
// written, so the guide shows again at the next launch. Main thread.
class OnboardingDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* doneKey = "onboardingDone";
    static constexpr int dialogWidth = 600;
    static constexpr int pageHeight = 400;

    // Whether the guide was completed once (the launch sequence asks before showing it).
    static bool completed(const platform::Defaults& defaults) { return defaults.getBool(doneKey, false); }

    explicit OnboardingDialog(OnboardingModel model, QWidget* parent = nullptr);

    const OnboardingNavigation& navigation() const { return navigation_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* backButton() const { return back_; }

    // The primary button's action, and "Retour"'s.
    void advance();
    void goBack();

  public slots:
    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showPage();
    // An empty page in the page area, named for the tests, and its column.
    std::pair<QWidget*, QVBoxLayout*> newPage(const char* name, int spacing);
    QWidget* welcomePage();
    QWidget* permissionsPage();
    QWidget* readyPage();

    OnboardingModel model_;
    OnboardingNavigation navigation_;
    QWidget* pageArea_ = nullptr;
    QVBoxLayout* pageLayout_ = nullptr;
    QWidget* page_ = nullptr;
    PageDots* dots_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
};

// Shows the guide over `window` while UIState::showOnboarding is true, a fresh one (first page) each time
// it turns true, and closes it when it turns false. Lives as long as `window`.
void presentOnboarding(QWidget* window, core::UIState& ui, std::function<OnboardingModel()> makeModel);

}  // namespace lumi::ui
