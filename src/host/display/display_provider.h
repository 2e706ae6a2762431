#pragma once

#include <memory>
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
};

// The French text shown when a session ends on the error.
std::string_view userText(DisplayProviderError error);

// Turns a request into a display to stream.
// Thread: the host's main thread.
class DisplayProvider {
  public:
    virtual ~DisplayProvider() = default;
    virtual bool isSupported() = 0;
    [[nodiscard]] virtual tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> makeDisplay(
        const DisplayRequest& request) = 0;
};

}  // namespace lumi::host
