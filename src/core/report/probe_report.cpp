/*
 * Turns one probe snapshot into the French Markdown report, above all into its verdict lines.
 * markdown() wraps the snapshot in an Analysis and prints the frame, then diagnosis() runs a row
 * of checks that each append lines or nothing, and the section functions add their parts. The
 * per-source checks compare medians, centiles and totals with fixed thresholds, while the others
 * scan single events through number() and text(). Those two report an absent value as an empty
 * optional or a null pointer, which their callers have to allow for. No state is kept between
 * calls.
 */
#include "core/report/probe_report.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/report/input_sections.h"
#include "core/report/report_text.h"
#include "core/report/video_sections.h"

namespace lumi::core::ProbeReport {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

std::string n0(double x) {
    return formatNumber(0, x);
}
std::string n1(double x) {
    return formatNumber(1, x);
}

// Gives NaN when there are no values. A test such as p90 > 80 is then false, and the formatters
// print the missing mark.
double p90(const std::vector<double>& values) {
    return percentile(values, 0.9);
}

// Lets a caller tell an absent value from a recorded 0. Comparing an empty result with 0.0 gives
// false, which the hw and granted tests rely on.
std::optional<double> number(const Probe::Event& e, const char* key) {
    if (!e.v) return std::nullopt;
    auto it = e.v->find(key);
    if (it == e.v->end()) return std::nullopt;
    return it->second;
}

// The pointer refers to a string inside the event, so it is valid only while the event lives. Null
// means that the key, or the whole text map, is absent.
const std::string* text(const Probe::Event& e, std::string_view key) {
    if (!e.s) return nullptr;
    auto it = e.s->find(std::string(key));
    return it == e.s->end() ? nullptr : &it->second;
}

std::vector<double> mapValues(const std::map<Analysis::Second, double>& readings) {
    std::vector<double> out;
    for (const auto& [second, value] : readings) out.push_back(value);
    return out;
}

// Works like lastEvents but without a limit, because the checks count over the whole recording.
// The pointers must not outlive the snapshot here either.
template <class Keep>
std::vector<const Probe::Event*> eventsWhere(const Analysis& analysis, Keep keep) {
    std::vector<const Probe::Event*> out;
    for (const auto& e : analysis.snap().events)
        if (keep(e)) out.push_back(&e);
    return out;
}

// Looks at the last stream plan alone. Only a recorded 0 for hw gives the line; a plan without hw
// says nothing about the encoder and stays silent.
void softwareEncoding(const Analysis& analysis, std::vector<std::string>& out) {
    const Probe::Event* plan = analysis.lastStreamPlan();
    if (plan && number(*plan, "hw") == 0.0)
        out.emplace_back(
            "\u26a0\ufe0f Encodage **logiciel** (pas d\u2019encodeur mat\u00e9riel) : co\u00fbteux en "
            "processeur, "
            "fr\u00e9quence d\u2019images limit\u00e9e.");
}

// Judges capture, encoder and network for a source that sends. Image rates are medians of
// per-second sums over the active seconds, so one stalled second hardly moves them, while the skip
// counters are totals over the whole recording. The groups of checks below don't exclude each
// other, so one source can get several lines.
void sendingSide(const Analysis& analysis, const std::string& source, std::vector<std::string>& out) {
    if (!(analysis.total(source, "enc.out") + analysis.total(source, "cap.ok") > 0)) return;
    const auto active = analysis.activeSeconds(source);
    // With one or two active seconds a median would rest on single readings, so no verdict is
    // given.
    if (active.size() < 3) return;

    // Stays in force when there is no plan or the plan has no fps.
    double expected = 60;
    if (const Probe::Event* plan = analysis.lastStreamPlan())
        if (auto fps = number(*plan, "fps")) expected = *fps;
    auto medianOfSums = [&](const char* metric, const std::vector<Analysis::Second>& seconds) {
        return median(analysis.values(source, metric, seconds, Reading::sum));
    };
    const double capture = medianOfSums("cap.ok", active);
    const double unchanged = medianOfSums("cap.idle", active);
    const double encIn = medianOfSums("enc.in", active);
    const double encOut = medianOfSums("enc.out", active);
    const double busy = analysis.total(source, "enc.skip.busy");
    const double net = analysis.total(source, "enc.skip.net");
    const double rtt = median(analysis.values(source, "net.rtt", active, Reading::mean));
    const double pending = p90(analysis.values(source, "net.pend", active, Reading::mean));
    // Takes the highest raw round trip of each second, so short spikes count here that the
    // per-second means behind rtt and its median would smooth away.
    const double spikes = p90(analysis.values(source, "net.rtt.raw", active, Reading::max));

    const auto phases = analysis.phases();
    auto mire =
        std::find_if(phases.begin(), phases.end(), [](const Analysis::Phase& p) { return p.name == "mire"; });
    // The mire is judged on its own active seconds and replaces the still-screen hint below. Once
    // the phase exists that hint is not given, even if nothing was sent during it.
    if (mire != phases.end()) {
        // A mire during which nothing was sent gives no figure to judge: saying nothing beats a verdict
        // built on no data.
        const auto inMire = analysis.activeSeconds(source, mire->range);
        if (!inMire.empty()) {
            const double mireCapture = medianOfSums("cap.ok", inMire);
            const double mireSent = medianOfSums("enc.out", inMire);
            // Capture is measured against the plan and sending against what was captured, so a
            // slow capture is not also held against the encoder. With 60 expected, fewer than 36
            // captured per second gives the capture line; with 50 captured, fewer than 35 sent
            // gives the sending line.
            if (mireCapture < 0.6 * expected)
                out.push_back("\u274c **Capture** : seulement " + n0(mireCapture) +
                              " i/s captur\u00e9es pendant la mire anim\u00e9e (attendu \u2248 " +
                              n0(expected) +
                              "). Le goulot est la capture de l\u2019\u00e9cran virtuel (X11), avant "
                              "l\u2019encodage.");
            else if (mireSent < 0.7 * mireCapture)
                out.push_back(
                    "\u274c **Envoi** : " + n0(mireCapture) + " i/s captur\u00e9es mais " + n0(mireSent) +
                    " i/s envoy\u00e9es pendant la mire. Images jet\u00e9es : encodeur occup\u00e9 " +
                    n0(busy) + ", file r\u00e9seau pleine " + n0(net) + ".");
            else
                out.push_back("\u2705 C\u00f4t\u00e9 ordinateur principal, la mire passe \u00e0 " +
                              n0(mireSent) + " i/s (capture " + n0(mireCapture) + " i/s).");
        }
    } else if (capture < 15 && capture < unchanged) {
        // Reached only without a mire. Few new images but more unchanged ones point to a still
        // screen rather than a bottleneck: 5 new and 50 unchanged per second give this hint, 5 new
        // and 2 unchanged do not.
        out.push_back(
            "\u2139\ufe0f L\u2019\u00e9cran \u00e9tendu changeait peu (" + n0(capture) +
            " images nouvelles/s, " + n0(unchanged) +
            " inchang\u00e9es/s) : une fr\u00e9quence basse est alors normale. Lancez l\u2019**auto-test** "
            "pour mesurer avec une animation.");
    }
    // Leaves the encoder a margin of a fifth: with 30 images in per second, 25 out is accepted and
    // 23 is reported.
    if (encIn > 0 && 0.8 * encIn > encOut)
        out.push_back(
            "\u26a0\ufe0f L\u2019encodeur rend moins d\u2019images qu\u2019il n\u2019en re\u00e7oit (" +
            n0(encOut) + " / " + n0(encIn) + " par s).");
    // At most one cause is named. With net 40 and busy 35 it is the network; with 40 and 40 it is
    // the encoder, because net must be strictly larger.
    if (net > 10 && net > busy)
        out.push_back("\u26a0\ufe0f **R\u00e9seau satur\u00e9** : " + n0(net) +
                      " images retard\u00e9es car la file d\u2019envoi \u00e9tait pleine (90e centile " +
                      n0(pending) + " Ko en attente).");
    else if (busy > 30)
        out.push_back("\u26a0\ufe0f **Encodeur occup\u00e9** : " + n0(busy) +
                      " images retard\u00e9es (2 images d\u00e9j\u00e0 en cours d\u2019encodage).");
    if (spikes > 80)
        out.push_back(
            "\u26a0\ufe0f **Pics de latence Wi-Fi** : 1 seconde sur 10 a un aller-retour \u2265 " +
            n0(spikes) +
            " ms (veille Wi-Fi, scans Wi-Fi en arri\u00e8re-plan, r\u00e9seau charg\u00e9). Ethernet, ou "
            "couper l\u2019\u00e9conomie d\u2019\u00e9nergie Wi-Fi pendant l\u2019usage, lisse la souris.");
    // A median of exactly 40 still gets the good line. One that is not above 0 gets neither, so a
    // 0 is not praised as a fast link.
    if (rtt > 40)
        out.push_back("\u26a0\ufe0f **Latence r\u00e9seau** \u00e9lev\u00e9e : aller-retour m\u00e9dian " +
                      n0(rtt) +
                      " ms (Wi-Fi charg\u00e9 ou lointain ; un c\u00e2ble Ethernet aide beaucoup).");
    else if (rtt > 0)
        out.push_back("\u2705 Aller-retour r\u00e9seau m\u00e9dian : " + n1(rtt) + " ms.");
}

// Judges a source that received frames, with the same minimum of three active seconds as the
// sending side. Past that point the closing line of rates is always added, whether or not a
// warning came before it.
void receivingSide(const Analysis& analysis, const std::string& source, std::vector<std::string>& out) {
    if (!(analysis.total(source, "r.frames") > 0)) return;
    const auto active = analysis.activeSeconds(source);
    if (active.size() < 3) return;
    const std::string label = analysis.sourceLabel(source);
    auto medianOf = [&](const char* metric, Reading reading) {
        return median(analysis.values(source, metric, active, reading));
    };
    const double received = medianOf("r.frames", Reading::sum);
    const double decoded = medianOf("r.dec.ok", Reading::sum);
    const double shown = medianOf("r.draw", Reading::sum);
    const double decodeMs = medianOf("r.dec.ms", Reading::mean);
    const double waitMs = medianOf("r.draw.wait", Reading::mean);
    const double replaced = analysis.total(source, "r.draw.skip");
    const double failed = analysis.total(source, "r.dec.fail");
    const double keyRequests = analysis.total(source, "r.keyreq");

    if (failed > 0)
        out.push_back("\u26a0\ufe0f " + label + " : " + n0(failed) +
                      " images non d\u00e9codables (image cl\u00e9 redemand\u00e9e " + n0(keyRequests) +
                      " fois).");
    // The threshold also keeps the division below away from 0. At 25 ms per image the line gives a
    // ceiling of 1000 / 25 = 40 images per second.
    if (decodeMs > 20)
        out.push_back("\u274c " + label + " : **d\u00e9codage lent**, " + n1(decodeMs) +
                      " ms par image (max \u2248 " + n0(1000 / decodeMs) + " i/s).");
    // With 60 images decoded per second the limit is 48 shown, so 40 shown is reported and 50 is
    // not.
    if (decoded > 0 && 0.8 * decoded > shown)
        out.push_back("\u26a0\ufe0f " + label + " : " + n0(decoded) + " images d\u00e9cod\u00e9es/s mais " +
                      n0(shown) + " affich\u00e9es/s (" + n0(replaced) +
                      " remplac\u00e9es avant affichage ; attente \u00e9cran " + n1(waitMs) + " ms).");
    out.push_back("\u2139\ufe0f " + label + " : re\u00e7oit " + n0(received) + " i/s, en d\u00e9code " +
                  n0(decoded) + ", en affiche " + n0(shown) + " (m\u00e9dianes pendant le flux).");
}

// Unlike the two checks above, this one does not ask for active seconds. Refused events are
// reported from the first one on, and only the two delay lines need readings from at least three
// seconds.
void inputSide(const Analysis& analysis, const std::string& source, std::vector<std::string>& out) {
    const std::string label = analysis.sourceLabel(source);
    const double untrusted = analysis.total(source, "in.untrusted");
    const double denied = analysis.total(source, "in.denied");
    const auto waits = mapValues(analysis.perSecond(source, "in.q.ms", Reading::mean));
    // Stays 0 without readings: max_element on an empty range returns its end, which must not be
    // dereferenced. The value is printed only in the waiting line, which has readings behind it.
    double worst = 0;
    if (const auto maxima = mapValues(analysis.perSecond(source, "in.q.ms", Reading::max)); !maxima.empty())
        worst = *std::max_element(maxima.begin(), maxima.end());
    const double merged = analysis.total(source, "in.merge");
    const auto queue = mapValues(analysis.perSecond(source, "net.qdelay", Reading::mean));
    const double held = analysis.total(source, "enc.skip.cong");

    if (untrusted > 0)
        out.push_back("\u274c **Accessibilit\u00e9** non accord\u00e9e sur " + label + " : " + n0(untrusted) +
                      " clics/touches/mouvements ignor\u00e9s. Ouvrir une session X11 (pas Wayland) o\u00f9 "
                      "l\u2019extension XTEST est pr\u00e9sente, relancer.");
    if (denied > 0)
        out.push_back("\u26a0\ufe0f " + n0(denied) +
                      " \u00e9v\u00e9nements ignor\u00e9s car \u00ab\u00a0contr\u00f4le depuis l\u2019autre "
                      "\u00e9cran\u00a0\u00bb "
                      "est d\u00e9sactiv\u00e9 dans les r\u00e9glages de " +
                      label + ".");
    // The line appears whatever the delay; only its leading sign changes once the 90th centile
    // passes 20 ms. With three readings that centile is the largest one, since round(0.9 * 2) is
    // 2.
    if (waits.size() >= 3)
        out.push_back(std::string(p90(waits) > 20 ? "\u26a0\ufe0f" : "\u2139\ufe0f") + " " + label +
                      " : attente avant injection " + n1(median(waits)) +
                      " ms (m\u00e9diane des secondes), 90 % " + n1(p90(waits)) + " ms, pire " + n0(worst) +
                      " ms ; " + n0(merged) + " d\u00e9placements fusionn\u00e9s (h\u00f4te en retard).");
    // Follows the same pattern with a limit of 80 ms. The count of held images is printed only as
    // part of this line.
    if (queue.size() >= 3)
        out.push_back(std::string(p90(queue) > 80 ? "\u26a0\ufe0f" : "\u2139\ufe0f") + " " + label +
                      " : file d\u2019attente du lien (aller-retour au-del\u00e0 de sa base) " +
                      n1(median(queue)) + " ms, 90 % " + n1(p90(queue)) + " ms ; " + n0(held) +
                      " images retenues pour lien satur\u00e9.");
}

// Counts over all sources together. Stops by the user are printed beside the other two figures but
// don't cause the line: 4 stops with no automatic connect and no retry give nothing.
void reconnections(const Analysis& analysis, std::vector<std::string>& out) {
    std::int64_t automatic = 0, retries = 0, stopped = 0;
    for (const auto& e : analysis.snap().events) {
        if (e.cat == "session" && e.name == "connect" && isAutomaticConnect(e)) ++automatic;
        if (e.cat == "session" && e.name == "retry") ++retries;
        if (isSessionEndFlag(e, "byUser")) ++stopped;
    }
    if (automatic + retries > 0)
        out.push_back(
            fmt::format("\u2139\ufe0f Reconnexions : {} automatiques, {} relances apr\u00e8s coupure, {} "
                        "arr\u00eats via \u00ab\u00a0Ne "
                        "plus partager\u00a0\u00bb.",
                        automatic, retries, stopped));
}

// The number counts each session end flagged as an error, while the set lists each reason once, in
// sorted order. Three ends, two with the same reason and one without any, print 3 and a single
// reason.
void sessionErrors(const Analysis& analysis, std::vector<std::string>& out) {
    const auto ended =
        eventsWhere(analysis, [](const Probe::Event& e) { return isSessionEndFlag(e, "error"); });
    if (ended.empty()) return;
    std::set<std::string> reasons;
    for (const Probe::Event* e : ended)
        if (const std::string* reason = text(*e, "reason")) reasons.insert(*reason);
    std::vector<std::string> shown;
    // Reasons are recorded text, so control characters and runs of backquotes are escaped before
    // they reach the Markdown.
    for (const auto& reason : reasons) shown.push_back(plainText(reason));
    out.push_back(fmt::format("\u26a0\ufe0f {} session(s) termin\u00e9e(s) sur erreur : {}", ended.size(),
                              join(shown, " ; ")));
}

void missingPermission(const Analysis& analysis, std::vector<std::string>& out) {
    const auto& events = analysis.snap().events;
    // Searches from the back, so one line is given for the last refusal stored, however many there
    // were. A name other than screen is printed as the accessibility permission.
    auto last = std::find_if(events.rbegin(), events.rend(), isPermissionDenied);
    if (last == events.rend()) return;
    out.push_back(std::string("\u26a0\ufe0f Autorisation \u00ab\u00a0") +
                  (last->name == "screen" ? "Enregistrement de l\u2019\u00e9cran" : "Accessibilit\u00e9") +
                  "\u00a0\u00bb absente \u00e0 " + clockText(last->t) + ".");
}

}  // namespace

bool isAutomaticConnect(const Probe::Event& event) {
    const std::string* origin = text(event, "origin");
    return origin && *origin == "auto";
}

// Only the exact text 1 sets the flag. An absent key or any other text counts as not set, as does
// an event that is not a session end.
bool isSessionEndFlag(const Probe::Event& event, std::string_view key) {
    if (event.cat != "session" || event.name != "end") return false;
    const std::string* flag = text(event, key);
    return flag && *flag == "1";
}

// Only a recorded 0 is a refusal; a permission event without granted is not one.
bool isPermissionDenied(const Probe::Event& event) {
    return event.cat == "permission" && number(event, "granted") == 0.0;
}

// Checks recorded input positions in two independent steps: whether the two vertical values of
// successive samples move the same way, and whether each injection landed where its own numbers
// put it. A step adds its part only when it has enough events, and without any part the result is
// empty.
std::optional<std::string> inputSampleCheck(const Analysis& analysis) {
    std::vector<std::string> parts;

    const auto samples =
        eventsWhere(analysis, [](const Probe::Event& e) { return e.cat == "input" && e.name == "sample"; });
    if (samples.size() >= 5) {
        std::int64_t right = 0, inverted = 0;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const Probe::Event& a = *samples[i - 1];
            const Probe::Event& b = *samples[i];
            // Only neighbours from the same source less than 0.3 s apart are compared, as a longer
            // gap or a change of source is not one movement. The negated test also skips a NaN
            // time.
            if (!(b.t - a.t < 0.3) || a.src != b.src) continue;
            const auto vyA = number(a, "vy"), nyA = number(a, "ny"), vyB = number(b, "vy"),
                       nyB = number(b, "ny");
            if (!vyA || !nyA || !vyB || !nyB) continue;
            // A step of 1 or less is too small to show a direction.
            if (!(std::fabs(*vyB - *vyA) > 1.0)) continue;
            // The sign tells whether both values moved the same way. vy from 100 to 140 with ny
            // from 0.2 to 0.3 gives 40 * 0.1 = 4, so right; ny falling to 0.1 gives -4, so
            // inverted. If ny did not move, the product is 0 and the pair counts for neither.
            const double product = (*vyB - *vyA) * (*nyB - *nyA);
            if (product > 0) ++right;
            if (product < 0) ++inverted;
        }
        // At least three decided pairs are needed, and a tie goes to the good verdict: 2 against 2
        // prints 2/4.
        if (right + inverted >= 3) {
            if (right >= inverted)
                parts.push_back(
                    fmt::format("\u2705 r\u00e9cepteur : position envoy\u00e9e dans le bon sens ({}/{})",
                                right, right + inverted));
            else
                parts.push_back(
                    fmt::format("\u274c r\u00e9cepteur : la position envoy\u00e9e est **invers\u00e9e "
                                "verticalement** ({}/{} "
                                "mouvements)",
                                inverted, right + inverted));
        }
    }

    const auto injections =
        eventsWhere(analysis, [](const Probe::Event& e) { return e.cat == "input" && e.name == "inject"; });
    if (injections.size() >= 3) {
        std::size_t onTarget = 0;
        for (const Probe::Event* e : injections) {
            const auto ny = number(*e, "ny"), gy = number(*e, "gy"), by = number(*e, "by"),
                       bh = number(*e, "bh");
            // Scales ny over the range that starts at by, using bh - 1 so that ny = 1 falls on the
            // last position and not one past it. With by 100, bh 801 and ny 0.25 the target is
            // 300: gy 301 is on target, gy 303 is not. An event that lacks one of the four numbers
            // is not counted as on target.
            if (ny && gy && by && bh && *bh > 0 && std::fabs(*gy - (*by + *ny * (*bh - 1))) < 2.0) ++onTarget;
        }
        const std::size_t n = injections.size();
        // One miss is enough for the warning, which prints the number of misses and not of hits.
        if (onTarget == n)
            parts.push_back(fmt::format("\u2705 h\u00f4te : injection au bon endroit ({}/{})", n, n));
        else
            parts.push_back(fmt::format(
                "\u274c h\u00f4te : injection d\u00e9cal\u00e9e ({}/{} \u00e9chantillons)", n - onTarget, n));
    }

    if (parts.empty()) return std::nullopt;
    return "Souris/clavier \u2014 " + join(parts, " \u00b7 ");
}

// Sorts each draw event into right, mirrored or off by comparing its expected and found positions,
// then gives a single verdict for all of them. It needs five draws, and at least one that carries
// all three numbers with a height above 0.
std::optional<std::string> drawnPointerCheck(const Analysis& analysis) {
    const auto draws =
        eventsWhere(analysis, [](const Probe::Event& e) { return e.cat == "cursor" && e.name == "draw"; });
    if (draws.size() < 5) return std::nullopt;
    std::int64_t right = 0, inverted = 0, off = 0;
    for (const Probe::Event* e : draws) {
        const auto exp = number(*e, "exp"), got = number(*e, "got"), vh = number(*e, "vh");
        if (!exp || !got || !vh || !(*vh > 0)) continue;
        // Allows 3 % of the height but never less than 4: a height of 1000 allows 30, a height of
        // 100 allows 4.
        const double tolerance = std::max(4.0, 0.03 * *vh);
        // The direct match comes first because near the middle the mirrored one holds as well.
        // With a height of 1000 and 200 expected, the mirror is 800: 210 found is right, 790 is
        // inverted and 500 is off.
        if (std::fabs(*got - *exp) <= tolerance)
            ++right;
        else if (std::fabs(*got - (*vh - *exp)) <= tolerance)
            ++inverted;
        else
            ++off;
    }
    const std::int64_t total = right + inverted + off;
    if (total == 0) return std::nullopt;
    // Mirroring is judged before a plain offset, and ties favour the good verdict: 5 right and 5
    // inverted with none off print 5/10 as good.
    if (right < inverted)
        return fmt::format(
            "\u274c **Pointeur dessin\u00e9 invers\u00e9 verticalement** sur l\u2019\u00e9cran "
            "r\u00e9cepteur ({}/{} "
            "positions).",
            inverted, total);
    if (right >= off)
        return fmt::format("\u2705 Pointeur dessin\u00e9 \u00e0 la bonne position ({}/{}).", right, total);
    return fmt::format(
        "\u26a0\ufe0f Pointeur dessin\u00e9 **d\u00e9cal\u00e9** sur l\u2019\u00e9cran r\u00e9cepteur ({}/{} "
        "positions "
        "hors tol\u00e9rance).",
        off, total);
}

std::optional<std::string> crossingSummary(const Analysis& analysis) {
    // These are copies, because eventsWithResult and groupByReason take vectors of events, not of
    // pointers.
    std::vector<Probe::Event> attempts, blocked;
    for (const auto& e : analysis.snap().events) {
        if (e.cat != "crossing") continue;
        if (e.name == "attempt") attempts.push_back(e);
        if (e.name == "blocked") blocked.push_back(e);
    }
    if (attempts.empty() && blocked.empty()) return std::nullopt;

    std::vector<std::string> parts;
    const std::int64_t held = eventsWithResult("held", attempts);
    const std::int64_t unanswered = eventsWithResult("unanswered", attempts);
    if (!attempts.empty())
        parts.push_back(
            fmt::format("{} pouss\u00e9e(s) : {} pass\u00e9e(s), {} retenue(s) par l\u2019h\u00f4te (aucun "
                        "\u00e9cran de ce "
                        "c\u00f4t\u00e9), {} sans r\u00e9ponse \u00e0 temps",
                        attempts.size(), eventsWithResult("crossed", attempts), held, unanswered));
    // Groups come sorted by reason, and events without one share the group "?". A reason with no
    // label of its own is printed as recorded, after plainText.
    for (const auto& [reason, group] : groupByReason(blocked)) {
        std::string label;
        if (reason == "notOffered")
            label = "passage non propos\u00e9 par l\u2019h\u00f4te (contr\u00f4le ou Accessibilit\u00e9)";
        else if (reason == "notOfferedPC")
            label = "h\u00f4te PC";
        else if (reason == "notFocused")
            label = "fen\u00eatre de l\u2019image pas au premier plan";
        else
            label = plainText(reason);
        parts.push_back(fmt::format("bloqu\u00e9e {} fois : {}", group.size(), label));
    }
    // The informative sign needs no push held, unanswered or blocked; a single one of these turns
    // it into a warning.
    const bool clean = held + unanswered + static_cast<std::int64_t>(blocked.size()) == 0;
    return std::string(clean ? "\u2139\ufe0f" : "\u26a0\ufe0f") +
           " Passage de la souris : " + join(parts, " ; ") + ".";
}

// Runs the checks in the order in which their lines are printed. Three loops are used, not one, so
// that lines are grouped by side and not by source: with two sources, the sending verdicts of both
// come before the first receiving one. An empty result means that no check had anything to say.
std::vector<std::string> diagnosis(const Analysis& analysis) {
    std::vector<std::string> out;
    softwareEncoding(analysis, out);
    for (const auto& source : analysis.sources()) sendingSide(analysis, source, out);
    for (const auto& source : analysis.sources()) receivingSide(analysis, source, out);
    for (const auto& source : analysis.sources()) inputSide(analysis, source, out);
    if (auto line = inputSampleCheck(analysis)) out.push_back(std::move(*line));
    if (auto line = drawnPointerCheck(analysis)) out.push_back(std::move(*line));
    reconnections(analysis, out);
    sessionErrors(analysis, out);
    missingPermission(analysis, out);
    if (auto line = crossingSummary(analysis)) out.push_back(std::move(*line));
    return out;
}

// Title and context lines are inserted as given, so the caller supplies them as finished Markdown.
std::string markdown(const Probe::Snapshot& snap, std::string_view title,
                     const std::vector<std::string>& context, std::string_view localName) {
    const Analysis analysis(snap, std::string(localName));
    std::vector<std::string> lines = {"# " + std::string(title), ""};
    for (const auto& line : context) lines.push_back("- " + line);
    std::vector<std::string> labels;
    for (const auto& source : analysis.sources()) labels.push_back(analysis.sourceLabel(source));
    lines.push_back("- Dur\u00e9e enregistr\u00e9e : " + durationText(snap.duration) +
                    " \u00b7 sources : " + join(labels, ", "));
    lines.emplace_back();
    lines.emplace_back("## Diagnostic automatique");
    lines.emplace_back();
    const auto verdicts = diagnosis(analysis);
    for (const auto& verdict : verdicts) lines.push_back("- " + verdict);
    // Having no verdict can mean a good session or too little data, so the text mentions both.
    if (verdicts.empty())
        lines.emplace_back(
            "- Rien d\u2019anormal d\u00e9tect\u00e9 (ou pas assez de donn\u00e9es : lancez une session).");
    lines.emplace_back();
    // This list sets the print order. The functions must share one signature, or the loop variable
    // would have no single type. journalSection has to stay last, as it ends without a blank line.
    for (auto section : {videoSection, selfTestSection, timelineSection, inputSection, pointerSection,
                         crossingSection, journalSection}) {
        auto part = section(analysis);
        // part is discarded after this, so its strings are moved instead of copied. An empty
        // section adds nothing, not even its heading.
        lines.insert(lines.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return join(lines, "\n");
}

}  // namespace lumi::core::ProbeReport
