#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/client_message.hpp"

namespace tapdeck {

// What one run of tapdeck-remote is asked to do.
struct RemoteInvocation {
  enum class Action { pair, resume, ping, message, stream, discover };

  // Global options.
  std::string host = "127.0.0.1";
  // Required by every action that connects to a numeric address; a host given by its DNS-SD
  // service name brings its own port (this one still wins).
  std::uint16_t port = 0;
  std::optional<std::string> deviceName;
  std::optional<std::string> macID;  // which pairing to resume; default: chosen by address
  double timeout = 10;               // seconds for connecting and the resume handshake

  Action action = Action::resume;
  bool yes = false;                   // pair: confirm the code without asking
  std::optional<std::int64_t> count;  // resume: messages to print; ping: round trips
  std::optional<double>
      seconds;        // resume: how long to print; stream: to record; discover: to browse
  double wait = 0.5;  // message: how long to print what the host sends
  std::optional<ClientMessage> message;  // message: what to send
  std::optional<std::string> rawText;    // message: plaintext sent unchecked (send --raw)
  std::string outFile;                   // stream
  std::int64_t maxWidth = 1920;          // stream: the largest picture wanted
  std::int64_t maxHeight = 1080;
};

// True for numeric IPv4 and IPv6 addresses ("10.0.0.2", "::1"), which are never looked up.
bool isNumericAddress(const std::string& host);

// The command line of tapdeck-remote.
class RemoteCommandLine {
 public:
  RemoteCommandLine();
  ~RemoteCommandLine();

  // Throws CLI::ParseError (CLI::CallForHelp for --help) as CLI::App::parse does; turn it
  // into output and an exit code with app().exit(error).
  RemoteInvocation parse(int argc, const char* const* argv);
  RemoteInvocation parse(std::vector<std::string> arguments);  // without the program name

  CLI::App& app() { return app_; }

 private:
  struct MessageOptions;

  RemoteInvocation finish();

  CLI::App app_;
  RemoteInvocation invocation_;
  std::vector<std::unique_ptr<MessageOptions>> messageOptions_;
  CLI::App* pair_ = nullptr;
  CLI::App* resume_ = nullptr;
  CLI::App* ping_ = nullptr;
  CLI::App* send_ = nullptr;
  CLI::App* stream_ = nullptr;
  CLI::App* discover_ = nullptr;
  std::string sendText_;
  bool sendRaw_ = false;
  double messageWait_ = 0.5;
};

}  // namespace tapdeck
