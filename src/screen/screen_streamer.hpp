#pragma once

#include <cstdint>
#include <memory>

#include "input/pointer_state.hpp"
#include "protocol/peer_sender.hpp"

namespace tapdeck {

// Streams the main display to one phone: video packets, cursor position and shape. The
// owner calls these on the main thread; the work happens on the streamer's own queue.
class ScreenStreamer {
 public:
  virtual ~ScreenStreamer() = default;

  // Begins streaming at no more than maxWidth x maxHeight pixels; returns at once.
  virtual void start(std::int64_t maxWidth, std::int64_t maxHeight) = 0;
  // The phone has shown this frame.
  virtual void ack(std::uint32_t frame) = 0;
  virtual void requestKeyframe() = 0;
  // Ends the stream for good.
  virtual void stop() = 0;
};

// Makes the streamers and answers whether the system lets this program capture the screen.
class ScreenStreamerFactory {
 public:
  virtual ~ScreenStreamerFactory() = default;

  // Main thread. May ask the user for the permission, without waiting for the answer.
  virtual bool hasScreenPermission() = 0;
  virtual std::shared_ptr<ScreenStreamer> make(PeerSenderPtr peer,
                                               std::shared_ptr<PointerState> pointer) = 0;
};

// Until capture and encoding exist. The desktop asks no permission for capture, so
// hasScreenPermission() is true and every start answers the phone with
// screenUnavailable(failed), the reason the protocol gives for a capture that cannot be set
// up. The first stream says in the log that streaming is not built yet.
class PlaceholderScreenStreamerFactory final : public ScreenStreamerFactory {
 public:
  bool hasScreenPermission() override { return true; }
  std::shared_ptr<ScreenStreamer> make(PeerSenderPtr peer,
                                       std::shared_ptr<PointerState> pointer) override;

 private:
  bool announced_ = false;
};

}  // namespace tapdeck
