#pragma once

// Recording stand-ins for the parts the application model drives, so that tests see each
// call the model makes and each message a phone is sent. Input goes through the real
// injector to the fake platform's recording poster.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/pairing_prompt.hpp"
#include "input/pointer_state.hpp"
#include "platform/fake/fake_input_event_poster.hpp"
#include "protocol/server_message.hpp"
#include "screen/screen_streamer.hpp"
#include "server/remote_peer.hpp"

namespace tapdeck::testing {

// Decodes every message sent to one peer.
class RecordingConnection final : public PeerConnection {
 public:
  void send(Bytes data) override {
    auto message = decode<ServerMessage>(ByteView(data));
    if (message) {
      messages.push_back(*message);
    } else {
      ++undecodable;
    }
  }
  std::vector<std::string> caseNames() const {
    std::vector<std::string> names;
    for (const auto& m : messages) names.emplace_back(m.caseName());
    return names;
  }

  std::vector<ServerMessage> messages;
  int undecodable = 0;
};

// A phone as the model sees it, and what it was sent.
struct TestPeer {
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
  RemotePeerPtr peer;

  explicit TestPeer(const std::string& name, const std::string& deviceID = "")
      : peer(std::make_shared<RemotePeer>(
            Uuid::random(), deviceID.empty() ? name + "-id" : deviceID, name, connection)) {}
  std::vector<ServerMessage>& sent() const { return connection->messages; }
};

// The events the injector posted, one short line each: the type's name, then for pointer
// moves the deltas, for buttons the click state, for keys the key code, for scrolls the
// wheels, for media keys data1 (e.g. "mouseMoved 5 6", "keyDown 56", "systemDefined 0x70a00").
inline std::vector<std::string> describe(const std::vector<InputEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) {
    std::string line(inputEventTypeName(e.type));
    switch (e.type) {
      case InputEventType::mouseMoved:
      case InputEventType::leftMouseDragged:
      case InputEventType::rightMouseDragged:
      case InputEventType::otherMouseDragged:
        line += " " + std::to_string(e.deltaX) + " " + std::to_string(e.deltaY);
        break;
      case InputEventType::keyDown:
      case InputEventType::keyUp:
        line += " " + std::to_string(e.keyCode);
        break;
      case InputEventType::scrollWheel:
        line += " " + std::to_string(e.wheel1) + " " + std::to_string(e.wheel2);
        break;
      case InputEventType::systemDefined: {
        char hex[32];
        std::snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(e.data1));
        line += hex;
        break;
      }
      default:
        line += " " + std::to_string(e.clickState);
        break;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Streamers that write what happens to them into one shared journal: "make 1",
// "start 1 800x600", "ack 1 7", "keyframe 1", "stop 1".
class RecordingStreamerFactory final : public ScreenStreamerFactory {
 public:
  bool hasScreenPermission() override {
    ++permissionChecks;
    return permitted;
  }
  std::shared_ptr<ScreenStreamer> make(PeerSenderPtr peer,
                                       std::shared_ptr<PointerState> pointer) override {
    const int number = ++made;
    journal->push_back("make " + std::to_string(number));
    lastPeer = peer;
    lastPointer = pointer;
    return std::make_shared<Streamer>(number, journal);
  }

  bool permitted = true;
  int permissionChecks = 0;
  int made = 0;
  PeerSenderPtr lastPeer;
  std::shared_ptr<PointerState> lastPointer;
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();

 private:
  class Streamer final : public ScreenStreamer {
   public:
    Streamer(int number, std::shared_ptr<std::vector<std::string>> journal)
        : id_(std::to_string(number)), journal_(std::move(journal)) {}
    void start(std::int64_t w, std::int64_t h) override {
      journal_->push_back("start " + id_ + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void ack(std::uint32_t frame) override {
      journal_->push_back("ack " + id_ + " " + std::to_string(frame));
    }
    void requestKeyframe() override { journal_->push_back("keyframe " + id_); }
    void stop() override { journal_->push_back("stop " + id_); }

   private:
    std::string id_;
    std::shared_ptr<std::vector<std::string>> journal_;
  };
};

// Keeps the open question; the test answers it or sees it dismissed.
class RecordingPresenter final : public PairingPresenter {
 public:
  void present(const PairingRequest& request, Answer answer) override {
    presented.push_back(request.id());
    answer_ = std::move(answer);
  }
  void dismiss() override {
    ++dismissals;
    answer_ = nullptr;
  }
  bool isOpen() const { return static_cast<bool>(answer_); }
  // Answers the way the real presenters do: the callback runs once.
  void answer(bool approved) {
    auto answer = std::exchange(answer_, nullptr);
    if (answer) answer(approved);
  }
  // An answer that arrives after dismiss(), as a slow window might deliver it.
  Answer takeAnswer() { return std::exchange(answer_, nullptr); }

  std::vector<Uuid> presented;
  int dismissals = 0;

 private:
  Answer answer_;
};

}  // namespace tapdeck::testing
