/*
 * Answers a start() with ScreenUnavailable(failed) instead of streaming; the other calls send
 * nothing. The factory passes each streamer the peer it answers through.
 */
#include "screen/screen_streamer.hpp"

#include "core/log.hpp"

namespace tapdeck {
namespace {

class PlaceholderScreenStreamer final : public ScreenStreamer {
 public:
  explicit PlaceholderScreenStreamer(PeerSenderPtr peer) : peer_(std::move(peer)) {}

  void start(std::int64_t, std::int64_t) override {
    // A start() that comes after stop() gets no answer.
    if (stopped_) return;
    peer_->send(ServerMessage::ScreenUnavailable{ScreenUnavailableReason::failed});
  }
  void ack(std::uint32_t) override {}
  void requestKeyframe() override {}
  void stop() override { stopped_ = true; }

 private:
  PeerSenderPtr peer_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<ScreenStreamer> PlaceholderScreenStreamerFactory::make(
    PeerSenderPtr peer, std::shared_ptr<PointerState> /*pointer*/) {
  // The flag belongs to the factory, so ten streamers from one factory give one warning.
  if (!announced_) {
    announced_ = true;
    logger("screen")->warn(
        "screen streaming is not built yet: phones that ask for the screen are told it is "
        "unavailable");
  }
  return std::make_shared<PlaceholderScreenStreamer>(std::move(peer));
}

}  // namespace tapdeck
