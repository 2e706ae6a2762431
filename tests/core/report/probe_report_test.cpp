/*
 * Feeds hand-made snapshots through the diagnosis and markdown functions and compares the French
 * text word for word. A builder collects ticks and events, Analysis merges them, and the report
 * functions turn the result into verdict lines or a whole document. Many figures sit right beside
 * a limit, so a changed threshold flips a verdict. Verdicts come in a fixed order and a row
 * without data stays silent, so a test on one row also has to choose figures that keep the other
 * rows quiet or predictable.
 */
#include "core/report/probe_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/report/report_fixture.h"

namespace lumi::core {
namespace {

using namespace ProbeReport;
using test::once;
using test::SnapBuilder;
using Lines = std::vector<std::string>;

Lines verdicts(const SnapBuilder& b) {
    return diagnosis(Analysis(b.build(), "Studio"));
}

// Cuts at each newline and adds what is left even when it is empty, so "a\n" gives "a" and "". A
// missing or extra newline at the end therefore shows up in a comparison.
Lines splitLines(const std::string& text) {
    Lines out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

// A local host that streams `seconds` seconds from second 0 with the given figures in each.
SnapBuilder host(int seconds, Probe::Metrics m) {
    SnapBuilder b;
    b.steady(0, seconds, m);
    return b;
}

TEST(Diagnosis, SoftwareEncodingComesFirst) {
    auto withPlan = [](std::optional<Probe::Values> v) {
        // The net.rtt figure is there to earn the round-trip verdict in each run. A size of 1
        // below then means no encoding verdict, and 2 means both.
        SnapBuilder b = host(5, {{"cap.ok", once(60)}, {"enc.out", once(60)}, {"net.rtt", once(3)}});
        b.event(0, "local", "stream", "plan", v);
        return verdicts(b);
    };
    const Lines software = withPlan(Probe::Values{{"hw", 0}});
    ASSERT_EQ(software.size(), 2u);
    EXPECT_EQ(software[0],
              "\u26a0\ufe0f Encodage **logiciel** (pas d\u2019encodeur mat\u00e9riel) : co\u00fbteux en "
              "processeur, "
              "fr\u00e9quence d\u2019images limit\u00e9e.");
    EXPECT_EQ(withPlan(Probe::Values{{"hw", 1}}).size(), 1u);
    // A missing plan value says nothing about the encoder and must not be taken as software.
    EXPECT_EQ(withPlan(std::nullopt).size(), 1u);
}

TEST(Diagnosis, TooFewActiveSecondsGiveNoSideVerdict) {
    // Two active seconds are too few, though a round trip of 90 would otherwise be reported. For a
    // receiver, three are enough, as the decode failures in ReceivingSide show.
    EXPECT_TRUE(
        verdicts(host(2, {{"cap.ok", once(5)}, {"cap.idle", once(50)}, {"net.rtt", once(90)}})).empty());
    SnapBuilder r;
    r.steady(0, 2, {{"r.frames", once(60)}, {"r.dec.fail", once(3)}}, "Atelier");
    EXPECT_TRUE(verdicts(r).empty());
}

// The mire runs from 10.5 to 20: seconds 11 to 20 count.
SnapBuilder mire(double captured, double sent) {
    SnapBuilder b;
    b.event(10, "local", "selftest", "phase", {}, Probe::Texts{{"name", "mire"}})
        .event(20, "local", "selftest", "end");
    b.steady(11, 10, {{"cap.ok", once(captured)}, {"enc.out", once(sent)}});
    b.steady(0, 5,
             {{"cap.ok", once(2)}, {"cap.idle", once(50)}});  // quiet before: 2d would apply without a mire
    return b;
}

TEST(Diagnosis, MireRows) {
    // Capture is held against the expected 60: 35 fails and 36, which is 0.6 of it, passes.
    // Sending is held against what was captured, not against 60: 36 of 36 passes, 41 of 60 fails,
    // and 42 of 60, which is 0.7, passes.
    EXPECT_EQ(
        verdicts(mire(35, 35)),
        (Lines{"\u274c **Capture** : seulement 35 i/s captur\u00e9es pendant la mire anim\u00e9e (attendu "
               "\u2248 "
               "60). Le goulot est la capture de l\u2019\u00e9cran virtuel (X11), avant l\u2019encodage."}));
    EXPECT_EQ(
        verdicts(mire(36, 36)),
        (Lines{"\u2705 C\u00f4t\u00e9 ordinateur principal, la mire passe \u00e0 36 i/s (capture 36 i/s)."}));
    SnapBuilder b = mire(60, 41);
    b.tick(3, "local",
           {{"enc.skip.busy", once(4)}, {"enc.skip.net", once(2)}});  // outside the mire, still counted
    EXPECT_EQ(verdicts(b),
              (Lines{"\u274c **Envoi** : 60 i/s captur\u00e9es mais 41 i/s envoy\u00e9es pendant la "
                     "mire. Images jet\u00e9es : encodeur occup\u00e9 4, file r\u00e9seau pleine 2."}));
    EXPECT_EQ(
        verdicts(mire(60, 42)),
        (Lines{"\u2705 C\u00f4t\u00e9 ordinateur principal, la mire passe \u00e0 42 i/s (capture 60 i/s)."}));

    // A planned 30 i/s lowers the expectation.
    SnapBuilder planned = mire(20, 20);
    // With 30 planned, 20 is above 0.6 × 30 = 18 and passes, where against 60 it would fail.
    // Setting hw to 1 keeps the software verdict out.
    planned.event(1, "local", "stream", "plan", Probe::Values{{"fps", 30}, {"hw", 1}});
    EXPECT_EQ(
        verdicts(planned),
        (Lines{"\u2705 C\u00f4t\u00e9 ordinateur principal, la mire passe \u00e0 20 i/s (capture 20 i/s)."}));
}

TEST(Diagnosis, MireWithoutSendingSecondsSaysNothingAboutIt) {
    SnapBuilder b;
    b.event(10, "local", "selftest", "phase", {}, Probe::Texts{{"name", "mire"}}).duration(20);
    b.steady(0, 5, {{"cap.ok", once(2)}, {"cap.idle", once(50)}});
    // A mire without sending seconds leaves no figures to judge, yet its presence still holds back
    // the quiet-screen verdict that the five seconds before it would bring.
    EXPECT_TRUE(verdicts(b).empty());
}

TEST(Diagnosis, QuietScreenWithoutMire) {
    // 2 new images against 50 unchanged ones mark the screen as quiet. The second row is separate:
    // the encoder received 2 per second and gave back 1.
    EXPECT_EQ(
        verdicts(host(
            5, {{"cap.ok", once(2)}, {"cap.idle", once(50)}, {"enc.in", once(2)}, {"enc.out", once(1)}})),
        (Lines{"\u2139\ufe0f L\u2019\u00e9cran \u00e9tendu changeait peu (2 images nouvelles/s, 50 "
               "inchang\u00e9es/s) : une fr\u00e9quence basse est alors normale. Lancez l\u2019**auto-test** "
               "pour "
               "mesurer avec une animation.",
               "\u26a0\ufe0f L\u2019encodeur rend moins d\u2019images qu\u2019il n\u2019en re\u00e7oit (1 / "
               "2 par "
               "s)."}));
}

TEST(Diagnosis, HeldBackFramesBusyOrNetwork) {
    const std::string saturated = "\u26a0\ufe0f **R\u00e9seau satur\u00e9** : ";
    const std::string busyLine = "\u26a0\ufe0f **Encodeur occup\u00e9** : ";
    struct Case {
        double busy;
        double net;
        std::string verdict;
    };
    // At most one of the two verdicts is given. With 12 busy and 11 network, busy leads but is too
    // low to report; with 8 and 11 the network leads and 11 is enough. 31 busy is enough while it
    // leads, but at 40 the network takes over.
    for (
        const Case& c : {
            Case{12, 11, ""},
            Case{
                8, 11,
                saturated +
                    "11 images retard\u00e9es car la file d\u2019envoi \u00e9tait pleine (90e centile \u2013 "
                    "Ko en attente)."},
            Case{31, 20,
                 busyLine + "31 images retard\u00e9es (2 images d\u00e9j\u00e0 en cours d\u2019encodage)."},
            Case{
                31, 40,
                saturated +
                    "40 images retard\u00e9es car la file d\u2019envoi \u00e9tait pleine (90e centile \u2013 "
                    "Ko en attente)."},
        }) {
        // No tick here holds net.pend, so the pending size has no percentile and prints as a dash.
        SnapBuilder b = host(5, {{"cap.ok", once(60)}, {"enc.out", once(60)}});
        b.tick(2, "local", {{"enc.skip.busy", once(c.busy)}, {"enc.skip.net", once(c.net)}});
        EXPECT_EQ(verdicts(b), c.verdict.empty() ? Lines{} : Lines{c.verdict}) << c.busy << " " << c.net;
    }
    // The pending figure is the 90th percentile of the seconds that hold it.
    SnapBuilder b = host(10, {{"cap.ok", once(60)}, {"enc.out", once(60)}});
    // These ticks fall in the same seconds as the steady ones and merge with them. The pending
    // sizes run from 100 to 109, and the ninth of the ten is 108.
    for (int s = 0; s < 10; ++s) b.tick(s, "local", {{"net.pend", once(100 + s)}});
    b.tick(2, "local", {{"enc.skip.net", once(20)}});
    EXPECT_EQ(verdicts(b),
              (Lines{saturated + "20 images retard\u00e9es car la file d\u2019envoi \u00e9tait pleine (90e "
                                 "centile 108 Ko en attente)."}));
}

TEST(Diagnosis, RoundTripRows) {
    struct Case {
        double rtt;
        double raw;
        Lines verdicts;
    };
    // Both limits are exclusive: 40 and 80 pass, 40.1 and 81 do not. The high median prints
    // without decimals, hence 40 for 40.1. At 0.25 the median is good and the peaks are still
    // reported, so the two rows are independent. A round trip of 0 gives no row.
    for (const Case& c : {
             Case{40, 80, {"\u2705 Aller-retour r\u00e9seau m\u00e9dian : 40.0 ms."}},
             Case{40.1,
                  80,
                  {"\u26a0\ufe0f **Latence r\u00e9seau** \u00e9lev\u00e9e : aller-retour m\u00e9dian 40 ms "
                   "(Wi-Fi "
                   "charg\u00e9 ou lointain ; un c\u00e2ble Ethernet aide beaucoup)."}},
             Case{0.25,
                  81,
                  {"\u26a0\ufe0f **Pics de latence Wi-Fi** : 1 seconde sur 10 a un aller-retour \u2265 81 ms "
                   "(veille "
                   "Wi-Fi, scans Wi-Fi en arri\u00e8re-plan, r\u00e9seau charg\u00e9). Ethernet, ou couper "
                   "l\u2019\u00e9conomie d\u2019\u00e9nergie Wi-Fi pendant l\u2019usage, lisse la souris.",
                   "\u2705 Aller-retour r\u00e9seau m\u00e9dian : 0.2 ms."}},
             Case{0, 0, {}},
         }) {
        // The mean of net.rtt.raw equals net.rtt, so at 0.25 only its maximum can lift the peak
        // row over the limit.
        EXPECT_EQ(verdicts(host(5, {{"cap.ok", once(60)},
                                    {"enc.out", once(60)},
                                    {"net.rtt", once(c.rtt)},
                                    {"net.rtt.raw", {3, 3 * c.rtt, 0, c.raw}}})),
                  c.verdicts)
            << c.rtt;
    }
}

TEST(Diagnosis, ReceivingSide) {
    struct Case {
        double decodeMs;
        Lines verdicts;
    };
    const std::string info =
        "\u2139\ufe0f Atelier : re\u00e7oit 60 i/s, en d\u00e9code 60, en affiche 30 (m\u00e9dianes pendant "
        "le flux).";
    const std::string fewShown =
        "\u26a0\ufe0f Atelier : 60 images d\u00e9cod\u00e9es/s mais 30 affich\u00e9es/s (5 "
        "remplac\u00e9es avant affichage ; attente \u00e9cran 8.0 ms).";
    for (const Case& c : {
             // 25 ms per image allows 1000 / 25 = 40 images a second and is reported, while 20 ms
             // is not. Showing 30 of 60 decoded images is reported in both cases.
             Case{20, {fewShown, info}},
             Case{25,
                  {"\u274c Atelier : **d\u00e9codage lent**, 25.0 ms par image (max \u2248 40 i/s).",
                   fewShown, info}},
         }) {
        SnapBuilder b;
        b.steady(0.5, 4,
                 {{"r.frames", once(60)},
                  {"r.dec.ok", once(60)},
                  {"r.draw", once(30)},
                  {"r.dec.ms", once(c.decodeMs)},
                  {"r.draw.wait", once(8)}},
                 "Atelier");
        // This falls into second 1 beside a steady tick. The verdict gives the total of 5, since a
        // median over the four seconds would hide a single burst.
        b.tick(1.5, "Atelier", {{"r.draw.skip", once(5)}});
        EXPECT_EQ(verdicts(b), c.verdicts) << c.decodeMs;
    }
    SnapBuilder failing;
    failing.steady(0, 3, {{"r.frames", once(60)}, {"r.dec.ok", once(60)}, {"r.draw", once(60)}}, "Atelier");
    failing.tick(1, "Atelier", {{"r.dec.fail", once(2)}, {"r.keyreq", once(1)}});
    EXPECT_EQ(verdicts(failing)[0],
              "\u26a0\ufe0f Atelier : 2 images non d\u00e9codables (image cl\u00e9 redemand\u00e9e 1 fois).");
}

TEST(Diagnosis, InputRowsPerSource) {
    SnapBuilder b;
    b.tick(0, "local", {{"in.untrusted", once(4)}, {"in.denied", once(2)}});
    // Each second has two waits: the sums 10, 30 and 50 give means of 5, 15 and 25, hence a median
    // of 15 and a 90th percentile of 25. The worst wait is the largest maximum, 30 + 20 × 2 = 70,
    // and the merges add up to 3.
    for (int s = 0; s < 3; ++s)
        b.tick(s, "local",
               {{"in.q.ms", {2, 10.0 + 20 * s, 1, 30.0 + 20 * s}},
                {"in.merge", once(1)},
                {"net.qdelay", once(1)},
                {"enc.skip.cong", once(0)}});
    EXPECT_EQ(
        verdicts(b),
        (Lines{
            "\u274c **Accessibilit\u00e9** non accord\u00e9e sur Studio (cet ordinateur) : 4 "
            "clics/touches/mouvements "
            "ignor\u00e9s. Ouvrir une session X11 (pas Wayland) o\u00f9 l\u2019extension XTEST est "
            "pr\u00e9sente, relancer.",
            "\u26a0\ufe0f 2 \u00e9v\u00e9nements ignor\u00e9s car \u00ab\u00a0contr\u00f4le depuis "
            "l\u2019autre "
            "\u00e9cran\u00a0\u00bb est d\u00e9sactiv\u00e9 dans les r\u00e9glages de Studio (cet "
            "ordinateur).",
            "\u26a0\ufe0f Studio (cet ordinateur) : attente avant injection 15.0 ms (m\u00e9diane des "
            "secondes), 90 "
            "% "
            "25.0 ms, pire 70 ms ; 3 d\u00e9placements fusionn\u00e9s (h\u00f4te en retard).",
            "\u2139\ufe0f Studio (cet ordinateur) : file d\u2019attente du lien (aller-retour au-del\u00e0 "
            "de sa "
            "base) "
            "1.0 ms, 90 % 1.0 ms ; 0 images retenues pour lien satur\u00e9.",
        }));
}

TEST(Diagnosis, InputPositionChecks) {
    // Receiver: pairs closer than 0.3 s, from one source, with a real vertical move.
    SnapBuilder right;
    // Five samples make four neighbouring pairs, 0.1 s apart, in which vy and ny both rise. The
    // inverted samples further down lower ny while vy rises, which turns all four pairs around.
    for (int i = 0; i < 5; ++i)
        right.event(1 + 0.1 * i, "Atelier", "input", "sample",
                    Probe::Values{{"vy", 10.0 * i}, {"ny", 0.1 * i}});
    EXPECT_EQ(inputSampleCheck(Analysis(right.build(), "Studio")),
              "Souris/clavier \u2014 \u2705 r\u00e9cepteur : position envoy\u00e9e dans le bon sens (4/4)");

    SnapBuilder inverted;
    for (int i = 0; i < 5; ++i)
        inverted.event(1 + 0.1 * i, "Atelier", "input", "sample",
                       Probe::Values{{"vy", 10.0 * i}, {"ny", -0.1 * i}});
    EXPECT_EQ(inputSampleCheck(Analysis(inverted.build(), "Studio")),
              "Souris/clavier \u2014 \u274c r\u00e9cepteur : la position envoy\u00e9e est **invers\u00e9e "
              "verticalement** (4/4 mouvements)");

    SnapBuilder broken;  // 0.3 s apart, another source, no move, four samples: never three pairs
    for (double t : {1.0, 1.3, 1.6})
        broken.event(t, "Atelier", "input", "sample", Probe::Values{{"vy", t}, {"ny", t}});
    broken.event(1.7, "Bureau", "input", "sample", Probe::Values{{"vy", 50}, {"ny", 1}});
    // Close in time and from one source, but vy moves by only 0.5, too little to tell a direction.
    broken.event(1.8, "Bureau", "input", "sample", Probe::Values{{"vy", 50.5}, {"ny", 0}});
    EXPECT_EQ(inputSampleCheck(Analysis(broken.build(), "Studio")), std::nullopt);

    SnapBuilder injections;
    // The share is taken over all three injections, including the one without bh, and one that is
    // off is enough for the verdict.
    injections
        .event(1, "local", "input", "inject",
               Probe::Values{{"ny", 0.5}, {"gy", 100.5}, {"by", 50}, {"bh", 102}})
        .event(2, "local", "input", "inject", Probe::Values{{"ny", 0}, {"gy", 51.9}, {"by", 50}, {"bh", 102}})
        .event(3, "local", "input", "inject", Probe::Values{{"ny", 0}, {"gy", 50}, {"by", 50}});
    EXPECT_EQ(
        diagnosis(Analysis(injections.build(), "Studio")),
        (Lines{
            "Souris/clavier \u2014 \u274c h\u00f4te : injection d\u00e9cal\u00e9e (1/3 \u00e9chantillons)"}));
}

TEST(Diagnosis, DrawnPointerCheck) {
    auto check = [](std::vector<Probe::Values> draws) {
        SnapBuilder b;
        for (std::size_t i = 0; i < draws.size(); ++i)
            b.event(static_cast<double>(i), "Atelier", "cursor", "draw", draws[i]);
        return drawnPointerCheck(Analysis(b.build(), "Studio"));
    };
    // A difference of 10 is 5 % of a height of 200 but 2.5 % of 400, and only the first is out of
    // tolerance.
    const Probe::Values off200{{"exp", 50}, {"got", 60}, {"vh", 200}};
    const Probe::Values right400{{"exp", 50}, {"got", 60}, {"vh", 400}};
    // Mirrored in a height of 200, 95 becomes 200 - 95 = 105, exactly where the pointer was drawn.
    const Probe::Values inverted200{{"exp", 95}, {"got", 105}, {"vh", 200}};
    // A height of 0 gives no scale to judge by, so such a draw is left out of the counts.
    const Probe::Values unusable{{"exp", 95}, {"got", 105}, {"vh", 0}};

    EXPECT_EQ(check({right400, right400, right400, off200, unusable}),
              "\u2705 Pointeur dessin\u00e9 \u00e0 la bonne position (3/4).");
    // The mirrored draw is counted apart, so 2 of 4 are off, not 3, and alone it does not bring
    // the inversion verdict.
    EXPECT_EQ(
        check({off200, off200, right400, inverted200, unusable}),
        "\u26a0\ufe0f Pointeur dessin\u00e9 **d\u00e9cal\u00e9** sur l\u2019\u00e9cran r\u00e9cepteur (2/4 "
        "positions hors tol\u00e9rance).");
    // Inversion comes first: two mirrored draws win over two offset ones.
    EXPECT_EQ(check({inverted200, inverted200, right400, off200, off200}),
              "\u274c **Pointeur dessin\u00e9 invers\u00e9 verticalement** sur l\u2019\u00e9cran "
              "r\u00e9cepteur (2/5 "
              "positions).");
    // Four draws give no answer, although the first check had only four usable ones. The minimum
    // of five therefore applies before unusable draws are removed.
    EXPECT_EQ(check({right400, right400, right400, right400}), std::nullopt);
    EXPECT_EQ(check({unusable, unusable, unusable, unusable, unusable}), std::nullopt);
}

TEST(Diagnosis, SessionsPermissionsAndCrossing) {
    SnapBuilder b;
    b.event(1, "local", "session", "connect", {}, Probe::Texts{{"origin", "auto"}})
        .event(2, "local", "session", "retry")
        .event(3, "local", "session", "end", {}, Probe::Texts{{"byUser", "1"}})
        .event(4, "Atelier", "session", "end", {}, Probe::Texts{{"error", "1"}, {"reason", "Lien perdu"}})
        .event(5, "local", "session", "end", {}, Probe::Texts{{"error", "1"}, {"reason", "Lien perdu"}})
        .event(6, "local", "session", "end", {}, Probe::Texts{{"error", "1"}})
        .event(7, "local", "session", "end", {}, Probe::Texts{{"error", "1"}, {"reason", "D\u00e9lai"}})
        .event(8, "local", "permission", "screen", Probe::Values{{"granted", 0}})
        .event(61.25, "local", "permission", "accessibility", Probe::Values{{"granted", 0}})
        .event(70, "local", "permission", "accessibility", Probe::Values{{"granted", 1}})
        .event(80, "Atelier", "crossing", "blocked", {}, Probe::Texts{{"reason", "notFocused"}})
        .event(81, "Atelier", "crossing", "blocked")
        .event(82, "Atelier", "crossing", "blocked", {}, Probe::Texts{{"reason", "notOffered"}})
        .event(83, "Atelier", "crossing", "blocked", {}, Probe::Texts{{"reason", "notOffered"}});
    // The automatic origin, the retry and byUser each feed one figure of the first row. All four
    // error ends count, the peer's included, but each reason is listed once, in sorted order, and
    // a missing one adds nothing. The refused screen gives no row, and the later grant does not
    // cancel the refusal at 61.25, which rounds up to 01:01.3. Blocked crossings are grouped by
    // raw reason and sorted by it, with "?" for a missing one.
    EXPECT_EQ(
        verdicts(b),
        (Lines{
            "\u2139\ufe0f Reconnexions : 1 automatiques, 1 relances apr\u00e8s coupure, 1 arr\u00eats via "
            "\u00ab\u00a0"
            "Ne plus partager\u00a0\u00bb.",
            "\u26a0\ufe0f 4 session(s) termin\u00e9e(s) sur erreur : D\u00e9lai ; Lien perdu",
            "\u26a0\ufe0f Autorisation \u00ab\u00a0Accessibilit\u00e9\u00a0\u00bb absente \u00e0 01:01.3.",
            "\u26a0\ufe0f Passage de la souris : bloqu\u00e9e 1 fois : ? ; bloqu\u00e9e 1 fois : "
            "fen\u00eatre de "
            "l\u2019image pas au premier plan ; bloqu\u00e9e 2 fois : passage non propos\u00e9 par "
            "l\u2019h\u00f4te (contr\u00f4le ou Accessibilit\u00e9).",
        }));

    SnapBuilder crossed;
    for (int i = 0; i < 5; ++i)
        crossed.event(i, "Atelier", "crossing", "attempt", {}, Probe::Texts{{"result", "crossed"}});
    EXPECT_EQ(crossingSummary(Analysis(crossed.build(), "Studio")),
              "\u2139\ufe0f Passage de la souris : 5 pouss\u00e9e(s) : 5 pass\u00e9e(s), 0 retenue(s) par "
              "l\u2019h\u00f4te (aucun \u00e9cran de ce c\u00f4t\u00e9), 0 sans r\u00e9ponse \u00e0 temps.");
}

TEST(Markdown, EmptySnapshotGivesFrameFallbackAndVideoHeading) {
    // Even with no data, local is listed as a source and the video heading stays, while the
    // sections after it leave no trace.
    EXPECT_EQ(
        markdown(Probe::Snapshot{}, "Rapport", {}, "Studio"),
        "# Rapport\n\n- Dur\u00e9e enregistr\u00e9e : 0 s \u00b7 sources : Studio (cet ordinateur)\n\n## "
        "Diagnostic "
        "automatique\n\n- Rien d\u2019anormal d\u00e9tect\u00e9 (ou pas assez de donn\u00e9es : lancez une "
        "session).\n\n## Vid\u00e9o\n");
}

// Worked out by hand from the tables, line by line.
TEST(Markdown, SmallGoldenReport) {
    SnapBuilder b;
    // The journal prints texts before values, each sorted by key, whatever the order given here.
    b.event(1, "local", "stream", "plan",
            Probe::Values{{"fps", 60}, {"hw", 1}, {"w", 1920}, {"h", 1080}, {"mbps", 20}, {"extended", 1}},
            Probe::Texts{{"codec", "H.264"}, {"profile", "auto"}, {"chosen", "auto"}, {"link", "ethernet"}})
        .event(2, "Atelier", "session", "connect", {}, Probe::Texts{{"origin", "auto"}})
        .event(9.25, "local", "permission", "accessibility", Probe::Values{{"granted", 0}})
        .duration(12);
    // The timeline divides rates by the full five seconds: the slice from 0 holds seconds 3 and 4,
    // so 60 × 2 / 5 = 24, and the next holds one, so 60 / 5 = 12. Means skip seconds without data,
    // so round trips of 2 and 3 average 2.5, printed as 2.
    for (int s = 3; s <= 5; ++s) {
        // The sent rate is 2500 × 8 / 1000 = 20.0 Mb/s. The round trips are 2, 3 and 4;
        // percentiles pick a measured value without interpolating, so 10 % and 90 % are the lowest
        // and the highest.
        b.tick(
            s, "local",
            {{"cap.ok", once(60)}, {"enc.out", once(60)}, {"net.kb", once(2500)}, {"net.rtt", once(s - 1)}});
        // With 59 drawn, the displayed row differs from the decoded one in the table, but in the
        // timeline 59 × 2 / 5 = 23.6 rounds to the same 24.
        b.tick(
            s + 0.5, "Atelier",
            {{"r.frames", once(60)}, {"r.dec.ok", once(60)}, {"r.draw", once(59)}, {"r.dec.ms", once(1.5)}});
    }
    b.tick(5.5, "Atelier", {{"r.in.move", once(7)}});

    // « and » hold their words with no-break spaces (U+00A0) in the text below.
    const std::string expected = R"(# Rapport

- Version 1.0
- Durée enregistrée : 12 s · sources : Studio (cet ordinateur), Atelier

## Diagnostic automatique

- ✅ Aller-retour réseau médian : 3.0 ms.
- ℹ️ Atelier : reçoit 60 i/s, en décode 60, en affiche 59 (médianes pendant le flux).
- ℹ️ Reconnexions : 1 automatiques, 0 relances après coupure, 0 arrêts via « Ne plus partager ».
- ⚠️ Autorisation « Accessibilité » absente à 00:09.3.

## Vidéo

Dernier flux : H.264 1920×1080 @ 60 i/s · 20.0 Mb/s visés · profil auto · lien ethernet · encodeur matériel · curseur dans la vidéo · écran étendu

**Studio (cet ordinateur)** — 3 s de flux

| Mesure | médiane | 10 % | 90 % | max |
|---|---:|---:|---:|---:|
| Capturées (nouvelles) /s | 60 | 60 | 60 | 60 |
| Encodées et envoyées /s | 60 | 60 | 60 | 60 |
| Débit envoyé (Mb/s) | 20.0 | 20.0 | 20.0 | 20.0 |
| Aller-retour réseau (ms) | 3.0 | 2.0 | 4.0 | 4.0 |

**Atelier** — 3 s de flux

| Mesure | médiane | 10 % | 90 % | max |
|---|---:|---:|---:|---:|
| Reçues /s | 60 | 60 | 60 | 60 |
| Décodées /s | 60 | 60 | 60 | 60 |
| Décodage (ms) | 1.5 | 1.5 | 1.5 | 1.5 |
| Affichées /s | 59 | 59 | 59 | 59 |

## Chronologie (moyennes par 5 s)

| t | capt. | inchangées | envoyées | retard enc. | retard réseau | Mb/s | attente Ko | RTT | reçues | décodées | affichées | déc. ms |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
| 00:00.0 | 24 | 0 | 24 | 0 | 0 | 8.0 | – | 2 | 24 | 24 | 24 | 1.5 |
| 00:05.0 | 12 | 0 | 12 | 0 | 0 | 4.0 | – | 4 | 12 | 12 | 12 | 1.5 |

## Souris et clavier

- Atelier : Déplacements envoyés 7

## Journal (3 derniers événements)

```
00:01.0 [cet ordinateur] stream.plan chosen=auto codec=H.264 link=ethernet profile=auto extended=1 fps=60 h=1080 hw=1 mbps=20 w=1920
00:02.0 [Atelier] session.connect origin=auto
00:09.3 [cet ordinateur] permission.accessibility granted=0
```)";
    // The expected text has no newline after its last fence, so one at the end of the report would
    // add an empty entry and fail.
    EXPECT_EQ(splitLines(markdown(b.build(), "Rapport", {"Version 1.0"}, "Studio")), splitLines(expected));
}

}  // namespace
}  // namespace lumi::core
