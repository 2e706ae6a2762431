/*
 * Installs two factories on a session, one making input injectors and one making cursor trackers,
 * each wrapped in the small interface the session knows. The factories capture the display lookup
 * and one move acknowledgement object by value, which keeps both alive as long as the factories.
 * Injectors and trackers made later, in whichever order, therefore meet in the same
 * acknowledgement state.
 */
#include "host/session/system_session_input.h"

#include "host/cursor/cursor_tracker.h"
#include "host/input/input_injector.h"
#include "host/input/move_acknowledgement.h"

namespace lumi::host {

namespace {

class InjectorInput final : public SessionInjector {
  public:
    explicit InjectorInput(std::shared_ptr<InputInjector> injector) : injector_(std::move(injector)) {}
    void setDisplayID(std::uint32_t id) override { injector_->setDisplayID(id); }
    void setAllowsCrossing(bool allowed) override { injector_->setAllowsCrossing(allowed); }
    void inject(const core::InputEvent& event) override { injector_->inject(event); }
    void releaseAll() override { injector_->releaseAll(); }

  private:
    std::shared_ptr<InputInjector> injector_;
};

class TrackerCursor final : public SessionCursor {
  public:
    explicit TrackerCursor(std::shared_ptr<CursorTracker> tracker) : tracker_(std::move(tracker)) {}
    // Dropping the wrapper stops the tracker, even if the session never called stop(); after an
    // explicit stop() the tracker is stopped a second time.
    ~TrackerCursor() override { tracker_->stop(); }
    void start() override { tracker_->start(); }
    void stop() override { tracker_->stop(); }
    void setSuspended(bool suspended) override { tracker_->setSuspended(suspended); }

  private:
    std::shared_ptr<CursorTracker> tracker_;
};

}  // namespace

void SystemSessionInput::equip(HostSession& session, std::shared_ptr<InputDisplays> displays) {
    // Made once per equip call, outside the factories: created inside them, the injector and the
    // tracker would each hold their own and no move would be confirmed.
    auto moveAck = std::make_shared<MoveAcknowledgement>();
    session.injectorFactory = [displays,
                               moveAck](std::uint32_t displayID) -> std::shared_ptr<SessionInjector> {
        return std::make_shared<InjectorInput>(InputInjector::system(displayID, displays, moveAck));
    };
    session.cursorFactory = [displays, moveAck](CursorRequest request) -> std::shared_ptr<SessionCursor> {
        auto tracker = CursorTracker::make(request.displayID, request.sendsShape, request.heartbeat,
                                           CursorTracker::systemDependencies([displays](std::uint32_t id) {
                                               // Looked up at each call, so a moved display is
                                               // followed; a display with no known bounds gives a
                                               // default Rect.
                                               return displays->bounds(id).value_or(core::Rect{});
                                           }));
        // The callback and the suspended state are set before the tracker is handed out, so they
        // are in place when the session calls start().
        tracker->onUpdate = std::move(request.onUpdate);
        tracker->isSuspended = request.isSuspended;
        // Without this, ackProvider keeps its default and the tracker is not linked to the
        // injector's moves.
        if (request.acknowledgesMoves)
            tracker->ackProvider = [moveAck](core::Point location) { return moveAck->confirmed(location); };
        return std::make_shared<TrackerCursor>(std::move(tracker));
    };
}

}  // namespace lumi::host
