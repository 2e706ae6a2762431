#pragma once

#include <memory>
#include <mutex>

#include "host/capture/frame_source.h"
#include "host/session/host_session.h"
#include "host/session/session_source.h"
#include "platform/capture/screen_capture.h"

namespace lumi::host {

// A host frame source (screen capture or the test pattern) as a session's source: the handlers may be
// replaced or cleared while pictures arrive, and capture errors become the user's texts.
// Thread: as SessionSource; the handlers are guarded, the source calls them on its own queue.
class CaptureSessionSource final : public SessionSource,
                                   public std::enable_shared_from_this<CaptureSessionSource> {
  public:
    static std::shared_ptr<CaptureSessionSource> make(std::shared_ptr<FrameSource> source);

    void setOnFrame(FrameHandler handler) override;
    void setOnStop(StopHandler handler) override;
    void start(Completion completion) override;
    void stop() override;

    static SourceError sourceError(CaptureError error);

    // Sessions capturing their leased display through `capture`.
    static HostSession::SourceFactory screenFactory(std::shared_ptr<platform::ScreenCapture> capture);
    // Sessions streaming the test pattern.
    static HostSession::SourceFactory patternFactory();

  private:
    explicit CaptureSessionSource(std::shared_ptr<FrameSource> source) : source_(std::move(source)) {}

    std::shared_ptr<FrameSource> source_;
    std::mutex mutex_;
    FrameHandler onFrame_;
    StopHandler onStop_;
};

}  // namespace lumi::host
