#include "screen/live_screen_streamer_factory.hpp"

#include <thread>
#include <utility>

#include "core/asio_queue.hpp"
#include "core/log.hpp"

namespace tapdeck {

LiveScreenStreamerFactory::LiveScreenStreamerFactory(ScreenServices services, Workspace* workspace,
                                                     QueueMaker makeQueue)
    : services_(services), workspace_(workspace), makeQueue_(std::move(makeQueue)) {}

bool LiveScreenStreamerFactory::hasScreenPermission() {
  ScreenCapture& capture = services_.capture;
  if (capture.preflightAccess()) return true;
  if (!capture.requestAccess()) {
    if (auto url = capture.accessSettingsURL()) {
      if (workspace_) {
        workspace_->openURL(*url);
      } else {
        logger("screen")->info("screen capture is not allowed; it is allowed at {}", *url);
      }
    }
  }
  return false;
}

std::shared_ptr<ScreenStreamer> LiveScreenStreamerFactory::make(
    PeerSenderPtr peer, std::shared_ptr<PointerState> pointer) {
  return LiveScreenStreamer::make(services_, makeQueue_(), std::move(peer), std::move(pointer));
}

LiveScreenStreamerFactory::QueueMaker threadQueuePerStreamer() {
  return []() -> std::shared_ptr<SerialQueue> {
    return std::shared_ptr<SerialQueue>(new AsioQueue("com.Quorvane.vorel.screen"),
                                        [](SerialQueue* queue) {
                                          if (queue->isCurrent()) {
                                            std::thread([queue] { delete queue; }).detach();
                                          } else {
                                            delete queue;
                                          }
                                        });
  };
}

}  // namespace tapdeck
