/*
 * Checks the capture permission and builds each LiveScreenStreamer around a fresh queue from
 * makeQueue_. With the maker from threadQueuePerStreamer(), a queue's life is tracked in a
 * mutex-guarded State: make() counts it up and its shared_ptr deleter counts it down. A queue
 * released on its own thread is parked in a list there, for the next make() or the destructor to
 * join.
 */
#include "screen/live_screen_streamer_factory.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "core/asio_queue.hpp"
#include "core/log.hpp"

namespace tapdeck {

// workspace may be null. It is kept as a plain pointer, so it must outlive the factory.
LiveScreenStreamerFactory::LiveScreenStreamerFactory(ScreenServices services, Workspace* workspace,
                                                     QueueMaker makeQueue)
    : services_(services), workspace_(workspace), makeQueue_(std::move(makeQueue)) {}

bool LiveScreenStreamerFactory::hasScreenPermission() {
  ScreenCapture& capture = services_.capture;
  if (capture.preflightAccess()) return true;
  if (!capture.requestAccess()) {
    // Without a URL the refusal passes silently, with neither a page opened nor a log line.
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

namespace {

// The queues one maker made and has not destroyed yet.
class StreamerQueues {
 public:
  StreamerQueues() = default;
  StreamerQueues(const StreamerQueues&) = delete;
  StreamerQueues& operator=(const StreamerQueues&) = delete;

  ~StreamerQueues() {
    std::unique_lock lock(state_->mutex);
    state_->allReleased.wait(lock, [this] { return state_->outstanding == 0; });
    auto released = std::move(state_->released);
    lock.unlock();
    released.clear();  // joins their threads
  }

  std::shared_ptr<SerialQueue> make() {
    std::vector<std::unique_ptr<AsioQueue>> released;
    {
      std::lock_guard lock(state_->mutex);
      released.swap(state_->released);
      ++state_->outstanding;
    }
    // Joined after the mutex is dropped, so deleters of other queues need not wait for these
    // threads to end.
    released.clear();
    // Captures the State, not this: the waiting destructor can return while the last deleter is
    // still unlocking the mutex.
    auto release = [state = state_](SerialQueue* queue) {
      // The downcast holds because make() creates nothing but AsioQueue.
      std::unique_ptr<AsioQueue> owned(static_cast<AsioQueue*>(queue));
      if (owned->isCurrent()) {
        owned->stop();  // its thread ends when the running task returns; the owner joins it
      } else {
        owned.reset();  // stops the queue and joins its thread
      }
      std::lock_guard lock(state->mutex);
      if (owned) state->released.push_back(std::move(owned));
      // Counted down only once the queue is destroyed or parked, so a count of 0 tells the
      // destructor that the list is complete.
      --state->outstanding;
      state->allReleased.notify_all();
    };
    return std::shared_ptr<SerialQueue>(new AsioQueue("td-screen"), std::move(release));
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable allReleased;
    int outstanding = 0;
    std::vector<std::unique_ptr<AsioQueue>> released;
  };
  // Shared with the queues' deleters, which let go of it last when the owner goes first.
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

LiveScreenStreamerFactory::QueueMaker threadQueuePerStreamer() {
  // std::function needs a copyable target and StreamerQueues is not copyable, hence the
  // shared_ptr.
  auto queues = std::make_shared<StreamerQueues>();
  return [queues] { return queues->make(); };
}

}  // namespace tapdeck
