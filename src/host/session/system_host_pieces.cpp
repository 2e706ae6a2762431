/*
 * Assembles what host sessions share: two display registries, two frame source factories and the
 * display lookup for input. Construction first tidies the X server, then chooses a display
 * provider, then builds the registries on the main queue. Both registries and the input lookup use
 * the one shared layout, so they work from the same view of the displays. Sessions are equipped
 * from the finished set, and shutdown goes back through both registries.
 */
#include "host/session/system_host_pieces.h"

#include "host/display/display_modes.h"
#include "host/display/existing_display_provider.h"
#include "host/display/virtual_display_provider.h"
#include "host/input/layout_input_displays.h"
#include "host/input/stranded_input.h"
#include "host/session/capture_session_source.h"
#include "host/session/system_session_input.h"
#include "platform/capture/x11_screen_capture.h"
#include "platform/display/display_system.h"
#include "platform/display/virtual_display.h"
#include "platform/log/log.h"

namespace lumi::host {

SystemHostPieces SystemHostPieces::make(std::shared_ptr<platform::Queue> mainQueue) {
    auto& layout = DisplayLayout::shared();
    auto system = platform::DisplaySystem::shared();
    // Connected before any registry or input lookup is built on the layout.
    layout.observe(*system);
    const auto modes = DisplayModes::shared();
    const platform::DisplayId mainDisplay = system->mainDisplay();
    auto mirrored = std::make_shared<ExistingDisplayProvider>(mainDisplay, modes);
    auto virtuals = platform::VirtualDisplaySystem::shared();
    // A host that crashed left its virtual display on the desktop; another running host keeps its own.
    if (const int removed = virtuals->removeLeftovers(); removed > 0)
        platform::Log::display().info("removed {} leftover mode(s) of a host that is gone", removed);
    (void)StrandedInput::release("at start");

    SystemHostPieces pieces;
    // Asked after the leftovers are removed, so the answer reflects the desktop as this host will
    // use it.
    pieces.virtualDisplays = virtuals->isSupported();
    // A copy, not a move: `mirrored` is needed again for the second registry. Without virtual
    // displays, both registries end up over this one provider.
    std::shared_ptr<DisplayProvider> provider = mirrored;
    if (pieces.virtualDisplays)
        provider = std::make_shared<VirtualDisplayProvider>(virtuals, modes);
    else
        platform::Log::display().info("no spare output for a virtual display: receivers mirror display {}",
                                      mainDisplay);
    pieces.displays = std::make_shared<RegistrySessionDisplays>(
        DisplayRegistry::make(std::move(provider), mainQueue, layout), layout);
    // A registry of its own, so mirror leases are kept apart from those in `displays` even under
    // the same key. This is the last use of `mirrored`, which may now be moved.
    pieces.mirrorDisplays = std::make_shared<RegistrySessionDisplays>(
        DisplayRegistry::make(std::move(mirrored), mainQueue, layout), layout);
    pieces.screenSource = CaptureSessionSource::screenFactory(std::make_shared<platform::X11ScreenCapture>());
    pieces.patternSource = CaptureSessionSource::patternFactory();
    pieces.inputDisplays = std::make_shared<LayoutInputDisplays>(layout);
    return pieces;
}

void SystemHostPieces::equip(HostSession& session) const {
    SystemSessionInput::equip(session, inputDisplays);
}

void SystemHostPieces::releaseHeldInput() const {
    (void)StrandedInput::release("at the end");
}

// Both registries are emptied, since each knows only its own leases.
void SystemHostPieces::releaseAll() const {
    displays->releaseAll();
    mirrorDisplays->releaseAll();
}

}  // namespace lumi::host
