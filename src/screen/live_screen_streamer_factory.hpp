#pragma once

#include <functional>
#include <memory>

#include "core/serial_queue.hpp"
#include "platform/workspace.hpp"
#include "screen/live_screen_streamer.hpp"

namespace tapdeck {

// Makes LiveScreenStreamers over the platform's capture, encoder and cursor, each with a
// queue of its own. Main thread.
class LiveScreenStreamerFactory final : public ScreenStreamerFactory {
 public:
  using QueueMaker = std::function<std::shared_ptr<SerialQueue>()>;

  // workspace, when given, opens the desktop's page for the capture permission.
  LiveScreenStreamerFactory(ScreenServices services, Workspace* workspace, QueueMaker makeQueue);

  // True when capture is allowed now. Otherwise asks for it, shows the settings page when
  // the request is refused, and answers false even when it was granted: the phone asks again.
  bool hasScreenPermission() override;
  std::shared_ptr<ScreenStreamer> make(PeerSenderPtr peer,
                                       std::shared_ptr<PointerState> pointer) override;

 private:
  ScreenServices services_;
  Workspace* workspace_;
  QueueMaker makeQueue_;
};

// Each streamer's queue on a thread of its own ("td-screen"), owned by the maker returned
// (all its copies together). A queue released on another thread is destroyed there at once,
// its thread joined. A queue cannot join its own thread, so one released there (a task held
// the last reference to its streamer) is only stopped, and the maker joins it: when it makes
// the next queue, or when its last copy goes, which first waits until every queue it made
// has been released (the streamers are gone by then; the wait is the end of a task).
LiveScreenStreamerFactory::QueueMaker threadQueuePerStreamer();

}  // namespace tapdeck
