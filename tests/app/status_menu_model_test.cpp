/*
 * Checks what the status menu shows and what choosing a receiver does. The first two tests feed
 * plain values to functions that turn a state into menu entries, or sessions and a phase into an
 * active icon. The last one goes through a real controller: its receiver list becomes the model's
 * state, the state becomes the menu's receivers, and toggling one changes the session that the
 * next state reports.
 */
#include "app/status_menu_model.h"

#include <gtest/gtest.h>

#include "app/controller_models.h"
#include "host/controller/controller_fixture.h"

namespace lumi::app {
namespace {

using Action = StatusMenuEntry::Action;

// Each entry as one line: title, then [x] when checked, (off) when disabled, - for a separator.
std::vector<std::string> lines(const std::vector<StatusMenuEntry>& entries) {
    // A separator is reduced to its dash and its other fields are not looked at. An entry both
    // checked and disabled would carry both marks, in that order.
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (e.kind == StatusMenuEntry::Kind::separator) {
            out.push_back("-");
            continue;
        }
        out.push_back(e.title + (e.checked ? " [x]" : "") + (e.enabled ? "" : " (off)"));
    }
    return out;
}

TEST(StatusMenuModel, EntriesFollowTheState) {
    // The tail shared by the expected menus. A state that adds nothing in front of it, such as one
    // without the host role, is compared with this list alone.
    const std::vector<std::string> fixed = {"Utiliser cet ordinateur comme écran",
                                            "-",
                                            "Sonde : lancer l’auto-test",
                                            "Sonde : créer le rapport de test",
                                            "-",
                                            "Ouvrir Lumitravex…",
                                            "Quitter Lumitravex"};
    // Takes the head by value, so the shared tail is copied behind it and stays unchanged for the
    // next case.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), fixed.begin(), fixed.end());
        return head;
    };
    struct Case {
        const char* name;
        StatusMenuState state;
        std::vector<std::string> expected;
    };
    // The states list the host role, the receivers and the role switch, in that order. "Bureau"
    // stays ahead of "Atelier", which shows that the entries are not sorted by title.
    const std::vector<Case> cases = {
        {"no host role: the role item first", {false, {}, false}, fixed},
        {"no receiver found",
         {true, {}, false},
         with({"Écrans disponibles (off)", "Aucun écran trouvé (off)", "-"})},
        {"live sessions checked, in the host's order",
         {true, {{"b", "Bureau", true}, {"a", "Atelier", false}}, false},
         with({"Écrans disponibles (off)", "Bureau [x]", "Atelier", "-"})},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(statusMenuEntries(c.state)), c.expected) << c.name;

    // The role item shows the switch; the probe items carry no "(15 s)"; quit has its shortcut.
    auto on = statusMenuEntries({false, {}, true});
    // Without the host role there is no heading, so the role item sits at index 0. Its check mark
    // comes from the third field of the state.
    EXPECT_TRUE(on[0].checkable && on[0].checked);
    EXPECT_EQ(on[0].action, Action::toggleReceiverRole);
    EXPECT_EQ(on.back().action, Action::quit);
    EXPECT_EQ(on.back().shortcut, "Ctrl+Q");
    auto listed = statusMenuEntries({true, {{"b", "Bureau", true}}, false});
    // Index 0 is the disabled heading, so the first receiver is at 1. The entry carries the
    // receiver's id, not its title, because the id is what toggling needs.
    EXPECT_EQ(listed[1].action, Action::toggleReceiver);
    EXPECT_EQ(listed[1].receiverID, "b");
}

TEST(StatusMenuModel, IconIsActiveWhileEitherRoleStreams) {
    using RC = receiver::ReceiverController;
    using Info = host::SessionInfo;
    using State = host::HostSessionState;
    const std::map<std::string, Info> none;
    const std::map<std::string, Info> connecting = {{"a", Info{State{State::Connecting{}}, std::nullopt}}};
    // One session still connecting beside one that streams: a single streaming session is enough
    // to make the icon active.
    const std::map<std::string, Info> streaming = {{"a", Info{State{State::Connecting{}}, std::nullopt}},
                                                   {"b", Info{State{State::Streaming{}}, std::nullopt}}};
    struct Case {
        const std::map<std::string, Info>* sessions;
        RC::Phase phase;
        bool active;
    };
    // Pairing and connecting don't count as streaming on either side. In the fourth case there are
    // no sessions at all, and the receiver phase alone makes the icon active.
    const std::vector<Case> cases = {
        {&none, RC::Ready{}, false},
        {&connecting, RC::Pairing{"H", "123456"}, false},
        {&streaming, RC::Ready{}, true},
        {&none, RC::Streaming{"H"}, true},
        {&connecting, RC::Connecting{"H"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(statusIconActive(*cases[i].sessions, cases[i].phase), cases[i].active) << "case " << i;
}

// Adds nothing to the controller fixture; it only gives these tests a suite name of their own.
// Helpers such as make() and factory_ are inherited.
class StatusMenuToggle : public host::testing::ControllerTest {};

// Choosing a receiver connects it, choosing it again (now checked) disconnects; an id that left the list
// while the menu was open does nothing.
TEST_F(StatusMenuToggle, ChoosingAReceiverConnectsOrDisconnectsAndAStaleIdDoesNothing) {
    auto c = make();
    ControllerHostModel model(c);
    // The list has to arrive before the first toggle, because an id that isn't in it is ignored.
    c->networkReceiversChanged({receiver("a", "Atelier")});
    EXPECT_EQ(statusMenuState(&model.state().get(), false).receivers.at(0).live, false);
    toggleReceiver(model, "a");
    ASSERT_TRUE(c->hasLiveSession("a"));
    EXPECT_EQ(statusMenuState(&model.state().get(), false).receivers.at(0).live, true);
    toggleReceiver(model, "a");
    EXPECT_EQ(last("a")->stops, 1);
    // Counted after both toggles, so a session created by the stale id under "a" would show as a
    // larger number.
    const auto before = factory_->of("a").size();
    toggleReceiver(model, "gone");
    EXPECT_EQ(factory_->of("a").size(), before);
    EXPECT_FALSE(c->hasLiveSession("gone"));
}

}  // namespace
}  // namespace lumi::app
