#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace tapdeck {

// A capture whose frames the test hands in. Permission, the displays and whether a start
// succeeds are set by the test; starts complete at once (on the stream's queue, later) or
// wait for completeStarts(). Frames and stop reports go, through each running stream's
// queue, to every stream not stopped yet. Thread-safe.
class FakeScreenCapture final : public ScreenCapture {
 public:
  // One 1920 x 1080 point display, id 1, scale 1, and capture allowed.
  FakeScreenCapture();

  bool preflightAccess() override;
  bool requestAccess() override;
  std::optional<std::string> accessSettingsURL() const override;
  Displays shareableDisplays() override;
  std::uint32_t mainDisplayID() const override;
  void startCapture(const CaptureDisplay& display, const CaptureConfiguration& configuration,
                    SerialQueue& queue, FrameHandler onFrame, StopHandler onStop,
                    StartHandler done) override;

  // The test's controls.
  void setPreflight(bool allowed);
  void setRequestGrants(bool grants);
  void setSettingsURL(std::optional<std::string> url);
  void setDisplays(std::vector<CaptureDisplay> displays, std::uint32_t mainID);
  void setDisplaysError(std::string error);  // empty: the list is given again
  void setStartError(std::string error);     // empty: starts succeed
  void setHoldStarts(bool hold);             // starts wait for completeStarts()
  void completeStarts();
  void pushFrame(CaptureFrameStatus status, VideoFramePtr frame);
  // The capture ends on its own with error.
  void failRunning(const std::string& error);

  struct Started {
    CaptureDisplay display;
    CaptureConfiguration configuration;
  };
  std::vector<Started> started() const;
  int requestCount() const;
  // Streams that have started and are not stopped.
  std::size_t runningCount() const;

 private:
  struct Stream;
  class Handle;
  struct PendingStart {
    std::shared_ptr<Stream> stream;
    StartHandler done;
  };
  void finish(PendingStart start);

  mutable std::mutex mutex_;
  bool preflight_ = true;
  bool requestGrants_ = false;
  std::optional<std::string> settingsURL_;
  std::vector<CaptureDisplay> displays_;
  std::uint32_t mainID_ = 1;
  std::string displaysError_;
  std::string startError_;
  bool holdStarts_ = false;
  std::vector<PendingStart> held_;
  std::vector<Started> started_;
  std::vector<std::weak_ptr<Stream>> streams_;
  int requests_ = 0;
};

}  // namespace tapdeck
