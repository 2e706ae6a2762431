/*
 * Checks when a hint about a pointer that can't cross is shown, and its wording. Pushes reach the
 * policy in two ways: blocked pushes are added up by distance, while ended pushes are judged by
 * their outcome. Both are limited by a cooldown kept per hint identifier. Times are passed in as
 * plain seconds, so the calls within a test have to be read in order, each building on what the
 * earlier ones left in the policy.
 */
#include "core/crossing/crossing_hint_policy.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

using Side = PointerEdge::Side;
using PC = PointerCrossing;

// The identifier of the "no display" hint is the same whichever side it names, while the message
// changes with the side. Without a side, the text falls back to "this edge".
TEST(CrossingHint, IdentifiersAndTexts) {
    EXPECT_EQ(CrossingHint::notOffered(true).id(), "notOffered");
    EXPECT_EQ(CrossingHint::notOffered(false).id(), "notOfferedPC");
    EXPECT_EQ(CrossingHint::noDisplay(Side::left).id(), "noDisplay");
    EXPECT_EQ(CrossingHint::noDisplay(Side::top).message(),
              "Sur l\u2019autre Mac, aucun \u00e9cran n\u2019est plac\u00e9 au-dessus de cet \u00e9cran : "
              "passez par "
              "un autre bord, ou changez la disposition dans Param\u00e8tres \u203a \u00c9crans sur "
              "l\u2019autre Mac.");
    EXPECT_EQ(CrossingHint::noDisplay(std::nullopt).message(),
              "Sur l\u2019autre Mac, aucun \u00e9cran ne touche ce bord de cet \u00e9cran : passez par un "
              "autre bord, "
              "ou changez la disposition dans Param\u00e8tres \u203a \u00c9crans sur l\u2019autre Mac.");
    EXPECT_EQ(CrossingHint::notFocused().message(),
              "Cliquez une fois dans l\u2019image : la souris pourra ensuite passer sur l\u2019autre Mac.");
    EXPECT_EQ(CrossingHint::noAnswer().message(),
              "L\u2019autre Mac r\u00e9pond trop lentement pour faire passer la souris. Poussez un peu plus "
              "longtemps, ou rapprochez-vous du Wi-Fi.");
    EXPECT_EQ(
        CrossingHint::notOffered(false).message(),
        "La souris ne passe pas sur l\u2019\u00e9cran de cet ordinateur : le passage de la souris d\u2019un "
        "\u00e9cran \u00e0 l\u2019autre n\u2019existe qu\u2019avec un Mac principal.");
}

// Three pushes of 12 add up to 24 and then 36, and only the third brings the hint. The push of 40
// at 20.0 would be far enough alone, but comes 18.6 s after the hint shown at 1.4.
TEST(CrossingHintPolicy, BlockedPushesAddUpWhileClose) {
    CrossingHintPolicy policy;
    const auto hint = CrossingHint::noDisplay(Side::right);
    EXPECT_EQ(policy.blockedPush(hint, 12, 1.0), std::nullopt);
    EXPECT_EQ(policy.blockedPush(hint, 12, 1.2), std::nullopt);
    EXPECT_EQ(policy.blockedPush(hint, 12, 1.4), hint);
    EXPECT_EQ(policy.blockedPush(hint, 12, 1.5), std::nullopt);   // the sum starts again
    EXPECT_EQ(policy.blockedPush(hint, 40, 20.0), std::nullopt);  // within the cooldown
    // Another identifier restarts the sum from its own distance; a gap of 0.5 s does too.
    EXPECT_EQ(policy.blockedPush(hint, 25, 40.0), std::nullopt);
    // This hint starts its own sum at 10, and going back to the first hint starts again at 10. Had
    // the 25 been kept, the push at 40.2 would have brought the sum to 45 and shown the hint.
    EXPECT_EQ(policy.blockedPush(CrossingHint::notFocused(), 10, 40.1), std::nullopt);
    EXPECT_EQ(policy.blockedPush(hint, 10, 40.2), std::nullopt);
    // The gap since 40.2 is 0.5 s, so the sum is 25 and not 35. The push at 40.8 is close enough
    // to add up: 25 + 10 = 35.
    EXPECT_EQ(policy.blockedPush(hint, 25, 40.7), std::nullopt);
    EXPECT_EQ(policy.blockedPush(hint, 10, 40.8), hint);
}

// The left and top hints share an identifier, so the second is refused at 29.9 s and accepted at
// exactly 30. The refused offer does not restart the cooldown, or the last line would fail.
TEST(CrossingHintPolicy, CooldownIsPerIdentifier) {
    CrossingHintPolicy policy;
    EXPECT_TRUE(policy.offer(CrossingHint::noDisplay(Side::left), 0));
    EXPECT_FALSE(policy.offer(CrossingHint::noDisplay(Side::top), 29.9));
    EXPECT_TRUE(policy.offer(CrossingHint::noAnswer(), 29.9));
    EXPECT_TRUE(policy.offer(CrossingHint::noDisplay(Side::top), 30.0));
}

TEST(CrossingHintPolicy, PushOutcomes) {
    // Only the outcome and the distance vary; the side, number of moves, duration and late flag
    // are fixed.
    auto report = [](PC::PushOutcome outcome, double distance = 0) {
        return PC::PushReport{outcome, Side::bottom, distance, 1, 0.1, false};
    };
    CrossingHintPolicy policy;
    // A held push needs a distance of at least 30 to bring the hint: 29.9 gives nothing.
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::held, 29.9), 0), std::nullopt);
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::held, 30), 0), CrossingHint::noDisplay(Side::bottom));

    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::unanswered), 1), std::nullopt);
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::held), 2), std::nullopt);  // resets the row
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::unanswered), 3), std::nullopt);
    // The second unanswered push in a row brings the hint. The ones at 1 and 3 don't count as a
    // row because the held push between them reset the count.
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::unanswered), 4), CrossingHint::noAnswer());
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::unanswered), 5), std::nullopt);  // cooldown
    // 36 s after the hint shown at 4, so the cooldown has run out.
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::unanswered), 40), CrossingHint::noAnswer());
    EXPECT_EQ(policy.pushEnded(report(PC::PushOutcome::crossed), 41), std::nullopt);
    EXPECT_EQ(policy.unansweredInARow, 0);
}

}  // namespace
}  // namespace lumi::core
