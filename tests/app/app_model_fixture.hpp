#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "app/app_model.hpp"
#include "app/model_doubles.hpp"
#include "core/log.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "server/memory_listener.hpp"
#include "server/remote_server.hpp"

namespace tapdeck::testing {

// Copies one logger's lines into a string while it lives, at debug level.
class LogCapture {
 public:
  explicit LogCapture(const std::string& category)
      : logger_(logger(category)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)),
        oldLevel_(logger_->level()) {
    sink_->set_pattern("%v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(oldLevel_);
  }
  std::string text() const { return text_.str(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum oldLevel_;
};

// The model on the fake platform and manual queues, with the real server on an in-memory
// listener and recording doubles for streamers and the prompt; the injector
// is the real one over the fake platform's poster and key translator.
class AppModelTest : public ::testing::Test {
 protected:
  // Builds the model; a test may arrange the platform first.
  void startModel() {
    auto streamers = std::make_unique<RecordingStreamerFactory>();
    streamers_ = streamers.get();
    model_ = AppModel::create(AppModelParts{
        .platform = fake_.platform,
        .mainQueue = mainQueue_,
        .makeServer =
            [this](const std::string& macID, const std::string& macName) {
              return RemoteServer::make(
                  macID, macName,
                  RemoteServer::Environment{mainQueue_, listeners_, advertiser_,
                                            *fake_.platform.defaults});
            },
        .streamers = std::move(streamers),
        .presenter = presenter_,
        .showWelcome = withWindows_ ? std::function<void()>([this] { ++welcomeShown_; })
                                    : std::function<void()>(),
    });
    clock_.runUntilIdle();
  }
  // Ends the model (and its server) as a quit would; the platform stays for a restart.
  void stopModel() {
    model_.reset();
    clock_.runUntilIdle();
  }

  AppModel& model() { return *model_; }
  RemoteServer& server() { return model_->server(); }
  void connect(const TestPeer& phone) { model_->serverDidConnect(server(), phone.peer); }
  void disconnect(const TestPeer& phone) { model_->serverDidDisconnect(server(), phone.peer); }
  void receive(const TestPeer& phone, const ClientMessage& message) {
    model_->serverDidReceive(server(), message, phone.peer);
  }
  // What the injector posted, as describe() writes it.
  std::vector<std::string> posted() const { return describe(fake_.input->events()); }
  PointerState& pointer() { return *model_->injector().pointer(); }

  VirtualClock clock_;
  ManualQueue mainQueue_{clock_, "main"};
  ManualQueue serverQueue_{clock_, "server"};
  ManualQueue phoneQueue_{clock_, "phone"};
  FakePlatform fake_ = makeFakePlatform();
  FakeServiceAdvertiser advertiser_;
  std::shared_ptr<MemoryListenerFactory> listeners_ =
      std::make_shared<MemoryListenerFactory>(serverQueue_);
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
  RecordingStreamerFactory* streamers_ = nullptr;
  FakeDesktopPowerActions* power_ = fake_.power;
  bool withWindows_ = true;          // false: the model of a headless host
  int welcomeShown_ = 0;             // calls of the model's showWelcome
  std::shared_ptr<AppModel> model_;  // last: released first
};

}  // namespace tapdeck::testing
