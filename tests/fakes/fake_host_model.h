/*
 * Gives widget tests a host model that changes its state in response to manual address edits, on
 * top of the preview model. Each edit is logged first and then applied through update, which
 * changes the address list and the receiver list together. The two are linked by id: a manual
 * receiver's id is the manual prefix followed by its address.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "host/controller/host_controller.h"
#include "ui/model/preview_models.h"

namespace lumi::test {

// The host role for widget tests: records every call as a line in `calls`, and keeps the typed
// addresses the way the controller does (trimmed, checked, no duplicate, one receiver each).
class FakeHostModel : public ui::PreviewHostModel {
  public:
    explicit FakeHostModel(ui::HostState initial = {}) : PreviewHostModel(std::move(initial)) {
        // The lambda holds this, so the model must stay where it was built; a copy would go on
        // logging into the original.
        onAction = [this](const std::string& line) { calls.push_back(line); };
    }

    std::vector<std::string> calls;

    std::optional<std::string> addManualAddress(std::string_view text) override {
        // Logs the text as typed, before trimming, so rejected input leaves a line as well.
        act("add " + std::string(text));
        auto begin = text.find_first_not_of(" \t\r\n");
        auto end = text.find_last_not_of(" \t\r\n");
        // Blank input finds no first character and becomes an empty string, which avoids calling
        // substr with npos. For " abc\n", begin is 1 and end is 3, so three characters are kept.
        const std::string address = begin == std::string_view::npos
                                        ? std::string()
                                        : std::string(text.substr(begin, end - begin + 1));
        auto receiver = host::ReceiverList::manualReceiver(address);
        if (!receiver) return std::string(host::ReceiverList::invalidAddressText);
        update([&](ui::HostState& s) {
            // A duplicate changes nothing, yet the call still returns no error text.
            if (std::find(s.manualAddresses.begin(), s.manualAddresses.end(), address) !=
                s.manualAddresses.end())
                return;
            s.manualAddresses.push_back(address);
            s.receivers.push_back(*receiver);
        });
        return std::nullopt;
    }

    void removeManualAddress(const std::string& address) override {
        act("remove " + address);
        update([&](ui::HostState& s) {
            std::erase(s.manualAddresses, address);
            std::erase_if(s.receivers, [&](const auto& r) {
                return r.id == std::string(host::ReceiverList::manualPrefix) + address;
            });
        });
    }

    void removeManualReceiver(const std::string& receiverID) override {
        act("remove-receiver " + receiverID);
        const std::string_view prefix = host::ReceiverList::manualPrefix;
        // Ids without the manual prefix are ignored, though the call has been logged by then.
        if (!receiverID.starts_with(prefix)) return;
        const std::string address = receiverID.substr(prefix.size());
        update([&](ui::HostState& s) {
            std::erase(s.manualAddresses, address);
            std::erase_if(s.receivers, [&](const auto& r) { return r.id == receiverID; });
        });
    }
};

}  // namespace lumi::test
