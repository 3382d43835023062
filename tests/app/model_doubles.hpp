#pragma once

// Recording stand-ins for the parts the application model drives, so that tests see each
// call the model makes and each message a phone is sent.

#include <memory>
#include <string>
#include <vector>

#include "app/pairing_prompt.hpp"
#include "input/input_injector.hpp"
#include "protocol/server_message.hpp"
#include "screen/screen_streamer.hpp"
#include "server/remote_peer.hpp"
#include "services/power_actions.hpp"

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

class TestKeyboardLayout final : public KeyboardLayout {
 public:
  KeyboardLabels labels() const override { return labels_; }
  // The user switched layouts.
  void change(KeyboardLabels labels) {
    labels_ = std::move(labels);
    notifyChanged();
  }

 private:
  KeyboardLabels labels_;
};

// Records every injector call as one line of text, e.g. "moveBy 1 2".
class RecordingInjector final : public InputInjector {
 public:
  void moveBy(double dx, double dy, const Uuid& peer) override {
    note("moveBy " + num(dx) + " " + num(dy));
    pointer_->noteApplied(peer);
  }
  void moveTo(double x, double y, const Uuid& peer) override {
    note("moveTo " + num(x) + " " + num(y));
    pointer_->noteApplied(peer);
  }
  void click(MouseButton b, std::int64_t count) override {
    note("click " + name(b) + " " + std::to_string(count));
  }
  void setButton(MouseButton b, bool down) override {
    note("setButton " + name(b) + (down ? " down" : " up"));
  }
  void scroll(double dx, double dy, ScrollPhase phase) override {
    note("scroll " + num(dx) + " " + num(dy) + " " + name(phase));
  }
  void typeText(const std::string& text) override { note("typeText " + text); }
  void pressSpecialKey(SpecialKey key, KeyModifiers m) override {
    note("pressSpecialKey " + name(key) + " " + std::to_string(m.rawValue));
  }
  void pressShortcut(const std::string& c, KeyModifiers m) override {
    note("pressShortcut " + c + " " + std::to_string(m.rawValue));
  }
  void pressKeyCode(std::int64_t code, KeyModifiers m) override {
    note("pressKeyCode " + std::to_string(code) + " " + std::to_string(m.rawValue));
  }
  void postMediaKey(MediaKey key) override { note("postMediaKey " + name(key)); }
  void performGesture(SystemGesture g) override { note("performGesture " + name(g)); }

  KeyboardLayout& layout() override { return layout_; }
  const std::shared_ptr<PointerState>& pointer() const override { return pointer_; }

  TestKeyboardLayout layout_;
  std::vector<std::string> calls;

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
  static std::string num(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
  template <class E>
  static std::string name(E value) {
    return std::string(rawValue(value));
  }

  std::shared_ptr<PointerState> pointer_ = std::make_shared<PointerState>();
};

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

class RecordingPowerActions final : public PowerActions {
 public:
  void perform(PowerAction action) override { performed.push_back(action); }
  std::vector<PowerAction> performed;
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
