/*
 * Derives a whole stream plan in one pass, each step building on the last. The receiver's size is
 * made sane and fitted to the limits, which gives the point size; the profile then sets frame
 * rate, scale and bits per pixel, and from these come the encoded size and the bitrates. The order
 * matters: the scale tests the fitted size, and the bitrate needs the final codec and encoded
 * size.
 */
#include "core/stream/stream_planner.h"

#include <algorithm>
#include <cmath>

#include "platform/log/log.h"

namespace lumi::core {

namespace {

QualityProfile effectiveProfile(QualityProfile requested, LinkType link) {
    // An explicit choice stands whatever the link; only auto looks at it, taking sharp text on a
    // wired link and smooth elsewhere.
    if (requested != QualityProfile::auto_) return requested;
    return isWired(link) ? QualityProfile::text : QualityProfile::smooth;
}

std::int64_t linkCap(QualityProfile profile, LinkType link) {
    // Tested before the link, so low bandwidth stays at 12 Mbit/s even on Ethernet.
    if (profile == QualityProfile::lowBandwidth) return 12'000'000;
    switch (link) {
        case LinkType::ethernet:
            return 150'000'000;
        case LinkType::thunderbolt:
            return 400'000'000;
        case LinkType::wifi:
            return 45'000'000;
        case LinkType::usb:
            return 200'000'000;
        case LinkType::loopback:
            return 400'000'000;
        case LinkType::other:
            return 45'000'000;
    }
    return 45'000'000;
}

std::int64_t saneSide(std::int64_t side) {
    return std::clamp(side, StreamPlanner::minReceiverSide, StreamPlanner::maxReceiverSide);
}

double saneScale(double scale) {
    // NaN, infinity, zero and negative scales all become the fallback.
    return std::isfinite(scale) && scale > 0 ? scale : StreamPlanner::fallbackScale;
}

// Rounded half away from zero, then held to 30..60 Hz; the clamp happens on the float so that any
// finite rate converts safely.
double displayRate(double refreshRate) {
    // Replaced before rounding, because a NaN would pass through the clamp and make the later
    // integer cast undefined.
    double rate = std::isfinite(refreshRate) ? refreshRate : StreamPlanner::fallbackRefreshRate;
    return std::clamp(std::round(rate), 30.0, 60.0);
}

}  // namespace

std::int64_t StreamPlanner::evenSize(std::int64_t value) {
    // Also lifts zero and negative values to 2, so results can be used as divisors; 1081 becomes
    // 1080.
    if (value < 3) return 2;
    return value - value % 2;
}

StreamPlan StreamPlanner::plan(const ReceiverInfo& receiver, LinkType link, QualityProfile requested,
                               bool preferHEVC, std::int64_t maxWidth, std::int64_t maxHeight) {
    StreamPlan plan;
    const QualityProfile profile = effectiveProfile(requested, link);
    plan.effectiveProfile = profile;

    plan.pixelWidth = evenSize(saneSide(receiver.pixelWidth));
    plan.pixelHeight = evenSize(saneSide(receiver.pixelHeight));
    // Capture takes no side above maxPlannedSide (a larger plan would end every session on invalid
    // capture settings), and the host's screen may take less: the receiver gets the largest picture of its
    // own shape within both.
    const std::int64_t limitW = evenSize(std::clamp(maxWidth, minReceiverSide, maxPlannedSide));
    // A limit of zero or less becomes 2 here, so the fit below always has a usable box.
    const std::int64_t limitH = evenSize(std::clamp(maxHeight, minReceiverSide, maxPlannedSide));
    if (plan.pixelWidth > limitW || plan.pixelHeight > limitH) {
        // Sides are <= 16384 and limits <= 8192: the products cannot overflow.
        const bool widthBound = plan.pixelWidth * limitH >= plan.pixelHeight * limitW;
        // The bound side takes its limit and the other follows by proportion: 10000x5000 within
        // 8192x8192 gives 8192x4096. Multiplying before dividing keeps the precision an integer
        // quotient would lose.
        const std::int64_t width =
            widthBound ? limitW : evenSize(plan.pixelWidth * limitH / plan.pixelHeight);
        // For a very flat shape such as 16384x2 the quotient is 1, which evenSize lifts to 2. Both
        // results stay in locals because each formula needs the unfitted sides, as does the log
        // line.
        const std::int64_t height =
            widthBound ? evenSize(plan.pixelHeight * limitW / plan.pixelWidth) : limitH;
        platform::Log::session().info(
            "receiver's {}x{} px is beyond what capture or the screen takes: planned {}x{} px",
            plan.pixelWidth, plan.pixelHeight, width, height);
        plan.pixelWidth = width;
        plan.pixelHeight = height;
    }

    plan.hiDPI = saneScale(receiver.scale) >= 1.5;
    // The pixel sides are even, so halving is exact: 3840x2160 gives 1920x1080 points.
    plan.pointWidth = plan.hiDPI ? plan.pixelWidth / 2 : plan.pixelWidth;
    plan.pointHeight = plan.hiDPI ? plan.pixelHeight / 2 : plan.pixelHeight;

    const double rate = displayRate(receiver.refreshRate);
    plan.refreshRate = rate;
    // The rate is already a whole number from 30 to 60, so the cast loses nothing; 59.94 gives 60,
    // 144 gives 60 and 24 gives 30.
    const auto displayFps = static_cast<std::int64_t>(rate);

    double bitsPerPixel = 0;
    double streamScale = 1;
    switch (profile) {
        case QualityProfile::auto_:  // resolved above
        case QualityProfile::text:
            plan.fps = displayFps;
            bitsPerPixel = 0.11;
            break;
        case QualityProfile::smooth:
            plan.fps = displayFps;
            bitsPerPixel = 0.07;
            // 3840x2160 is about 8.3 million pixels and is encoded at 2880x1620; 2560x1440, at 3.7
            // million, keeps its full size.
            streamScale = plan.pixelWidth * plan.pixelHeight > 6'000'000 ? 0.75 : 1;
            break;
        case QualityProfile::lowBandwidth:
            // Only the encoded rate drops to 30; refreshRate keeps the display's own.
            plan.fps = 30;
            bitsPerPixel = 0.05;
            streamScale = plan.hiDPI ? 0.5 : 0.75;
            break;
    }

    plan.codec = preferHEVC && receiver.hardwareDecodeHEVC ? VideoCodec::hevc : VideoCodec::h264;
    if (plan.codec == VideoCodec::hevc) bitsPerPixel *= 0.7;

    // Scaling can leave an odd side, so it is made even again: 2732 at 0.75 gives 2049, then 2048.
    plan.streamWidth =
        evenSize(static_cast<std::int64_t>(static_cast<double>(plan.pixelWidth) * streamScale));
    plan.streamHeight =
        evenSize(static_cast<std::int64_t>(static_cast<double>(plan.pixelHeight) * streamScale));

    const auto cap = static_cast<double>(linkCap(profile, link));
    const std::int64_t streamPixels = plan.streamWidth * plan.streamHeight;
    const double target = bitsPerPixel * (static_cast<double>(plan.fps) * static_cast<double>(streamPixels));
    const bool sharedLink = link == LinkType::wifi || link == LinkType::other;
    // Text on a shared link gets less room above its target than the 1.6 used elsewhere.
    const double headroom = profile == QualityProfile::text && sharedLink ? 1.25 : 1.6;

    // The cap is applied last and wins over the 8 Mbit/s floor. H.264 text at 4K60 targets about
    // 54.7 Mbit/s: on Ethernet the maximum is about 87.6, on Wi-Fi it is cut to 45, and so is the
    // starting rate.
    const double maxBitrate = std::min(cap, std::max(headroom * target, 8'000'000.0));
    const double bitrate = std::min(maxBitrate, std::max(target, 4'000'000.0));
    const double floor = profile == QualityProfile::lowBandwidth ? 2'000'000.0 : 6'000'000.0;
    // Each value is bounded by the one before, which keeps minimum <= start <= maximum. Low
    // bandwidth from 1920x1080 at scale 1 encodes 1440x810 and targets about 1.75 Mbit/s, so the
    // floors decide: maximum 8, start 4, minimum 2.
    const double minBitrate = std::min(bitrate, floor);

    plan.maxBitrate = static_cast<std::int64_t>(maxBitrate);
    plan.bitrate = static_cast<std::int64_t>(bitrate);
    plan.minBitrate = static_cast<std::int64_t>(minBitrate);
    return plan;
}

}  // namespace lumi::core
