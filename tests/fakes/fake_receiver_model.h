#pragma once

#include <string>
#include <vector>

#include "ui/model/preview_models.h"

namespace lumi::test {

// The receiver role for widget tests: records every call as a line in `calls`.
class FakeReceiverModel : public ui::PreviewReceiverModel {
  public:
    explicit FakeReceiverModel(ui::ReceiverState initial = {}) : PreviewReceiverModel(std::move(initial)) {
        onAction = [this](const std::string& line) { calls.push_back(line); };
    }

    std::vector<std::string> calls;
};

}  // namespace lumi::test
