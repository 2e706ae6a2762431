#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "host/display/display_request.h"
#include "host/display/extended_display.h"

namespace lumi::host {

enum class DisplayProviderError {
    unsupported,     // no virtual displays on this system
    creationFailed,  // the system refused the display or its first modes (or the request's sizes)
    notOnline,       // made, but never listed as online
    cancelled,       // every display was released (shutdown) while this one was being made
    tooLarge,        // the screen can never show a display of the request's size: retrying changes nothing
};

// The French text shown when a session ends on the error.
std::string_view userText(DisplayProviderError error);
// The same, saying which size the screen could not show when that was the fault.
std::string userText(DisplayProviderError error, const DisplayRequest& request);
// Whether a new attempt with the same request would meet the same error.
constexpr bool isPermanent(DisplayProviderError error) {
    return error == DisplayProviderError::tooLarge;
}

// Turns a request into a display to stream.
// Thread: the host's main thread.
class DisplayProvider {
  public:
    virtual ~DisplayProvider() = default;
    virtual bool isSupported() = 0;
    [[nodiscard]] virtual tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> makeDisplay(
        const DisplayRequest& request) = 0;
    // The largest display, in pixels, that can be made now in place of `replacing` (0: none) or beside
    // the others; none when the provider sets no limit.
    virtual std::optional<platform::PixelSize> sizeLimit(platform::DisplayId /*replacing*/) {
        return std::nullopt;
    }
    // Ends the waits of displays being made or changed now (the host is letting every display go).
    virtual void cancelWaits() {}
};

}  // namespace lumi::host
