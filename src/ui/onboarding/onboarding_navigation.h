#pragma once

#include <string_view>

namespace lumi::ui {

// Which page of the first-run guide is shown and what its buttons do: welcome, the permissions (only when
// this computer can be a host), ready. Pure value; its owner's thread.
class OnboardingNavigation {
  public:
    enum class Page { welcome, permissions, ready };
    enum class Step { moved, finished };

    static constexpr std::string_view continueTitle = "Continuer";
    static constexpr std::string_view finishTitle = "Commencer";
    static constexpr std::string_view backTitle = "Retour";

    explicit OnboardingNavigation(bool hasHost) : hasHost_(hasHost) {}

    int count() const { return hasHost_ ? 3 : 2; }
    int page() const { return page_; }
    Page current() const { return pageAt(page_); }
    Page pageAt(int index) const;
    bool isLast() const { return page_ == count() - 1; }
    // "Retour" exists from the second page on.
    bool canGoBack() const { return page_ > 0; }
    // The primary button: "Commencer" on the last page, "Continuer" before it.
    std::string_view primaryTitle() const { return isLast() ? finishTitle : continueTitle; }

    // The primary button's action: the next page, or `finished` on the last page (which stays shown).
    Step advance();
    // Does nothing on the first page.
    void back();

  private:
    bool hasHost_;
    int page_ = 0;
};

}  // namespace lumi::ui
