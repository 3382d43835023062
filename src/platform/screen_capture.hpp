#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_queue.hpp"
#include "platform/video_frame.hpp"

namespace tapdeck {

// A display that can be captured, with its size in points.
struct CaptureDisplay {
  std::uint32_t id = 0;
  double widthPoints = 0;
  double heightPoints = 0;
  // Pixels per point where the desktop says; nothing when it is not known.
  std::optional<double> scale;
};

// What the capture says of each delivered frame; only complete frames carry new content.
enum class CaptureFrameStatus { complete, idle, blank, suspended, started, stopped };

struct CaptureConfiguration {
  int width = 0;  // pixels of the delivered frames, even
  int height = 0;
  int maxFramesPerSecond = 60;
};

// A running capture. Dropping it or calling stop() ends it.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Idempotent. No frame or stop handler runs after stop() returns on the frame queue.
  virtual void stop() = 0;
};

// The platform's screen capture. Main thread, except where a call names its queue.
class ScreenCapture {
 public:
  using FrameHandler = std::function<void(CaptureFrameStatus, VideoFramePtr)>;
  // The capture ended on its own (the display or the server went away), with the reason.
  using StopHandler = std::function<void(const std::string& error)>;
  // The stream, or the reason it could not start.
  struct StartResult {
    std::unique_ptr<CaptureStream> stream;
    std::string error;  // set when stream is null
  };
  using StartHandler = std::function<void(StartResult)>;

  virtual ~ScreenCapture() = default;

  // True when this program may capture the screen now.
  virtual bool preflightAccess() = 0;
  // Asks for the permission where the desktop has such a thing; true when granted.
  virtual bool requestAccess() = 0;
  // The settings page where the user grants the permission, if the desktop has one.
  virtual std::optional<std::string> accessSettingsURL() const = 0;

  // The displays that can be captured, or the reason none can be listed.
  struct Displays {
    std::vector<CaptureDisplay> displays;
    std::string error;  // set when the list could not be made
  };
  virtual Displays shareableDisplays() = 0;
  virtual std::uint32_t mainDisplayID() const = 0;

  // Starts capturing display, scaled to configuration's size, without the pointer drawn
  // in. Returns at once; done runs once on queue. Frames and the stop report then arrive on
  // queue until the stream is stopped. queue must outlive the stream.
  virtual void startCapture(const CaptureDisplay& display,
                            const CaptureConfiguration& configuration, SerialQueue& queue,
                            FrameHandler onFrame, StopHandler onStop, StartHandler done) = 0;
};

}  // namespace tapdeck
