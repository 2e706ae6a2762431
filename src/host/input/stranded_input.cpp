/*
 * Releases held input through a poster and logs only when something was let go; the shorter
 * overload opens a poster just for the call.
 */
#include "host/input/stranded_input.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log/log.h"

namespace lumi::host {

platform::EventPoster::Held StrandedInput::release(platform::EventPoster& poster, std::string_view when) {
    auto held = poster.releaseHeld();
    // Either list is enough: a lone button 1 is logged with empty key brackets.
    if (!held.keys.empty() || !held.buttons.empty())
        platform::Log::session().info("input: released X keys [{}] and buttons [{}] still held down {}",
                                      fmt::join(held.keys, ", "), fmt::join(held.buttons, ", "), when);
    return held;
}

platform::EventPoster::Held StrandedInput::release(std::string_view when) {
    auto poster = platform::XEventPoster::open();
    if (!poster) return {};
    return release(*poster, when);
}

}  // namespace lumi::host
