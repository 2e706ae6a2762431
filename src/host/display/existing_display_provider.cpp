/*
 * Answers every request with the provider's own display at its current pixel size, ignoring the
 * sizes asked for.
 */
#include "host/display/existing_display_provider.h"

#include "host/display/mirrored_display.h"

namespace lumi::host {

tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> ExistingDisplayProvider::makeDisplay(
    const DisplayRequest&) {
    const platform::PixelSize size = modes_.currentPixelSize(displayID_);
    return std::make_shared<MirroredDisplay>(displayID_, size.width, size.height);
}

}  // namespace lumi::host
