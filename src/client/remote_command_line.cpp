/*
 * Declares the options and subcommands of the tool with CLI11 and turns one set of words into a
 * RemoteInvocation. The constructor binds each option to a member of the object, so a parse writes
 * straight into invocation_, messageWait_, sendText_ and the per-command MessageOptions. Both
 * parse overloads end in finish(), which looks at which subcommand was parsed, sets the action and
 * builds the message to send. What the per-option checks cannot judge alone, such as a port
 * missing for a numeric address, is decided there and thrown as a CLI11 error too.
 */
#include "client/remote_command_line.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "client/message_commands.hpp"

namespace tapdeck {
namespace {

// The stop pointer must reach the end of the word, so "12x" is refused although from_chars reads
// 12 from it. A value beyond 64 bits sets the error code and is refused as well, and from_chars
// takes neither a leading "+" nor spaces.
const CLI::Validator integerWord(
    [](std::string& word) -> std::string {
      std::int64_t value = 0;
      auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
      if (word.empty() || error != std::errc() || stop != word.data() + word.size()) {
        return "not a whole number: " + word;
      }
      return {};
    },
    "INTEGER");

const CLI::Validator positiveWholeNumber(
    [](std::string& word) -> std::string {
      std::int64_t value = 0;
      auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
      if (word.empty() || error != std::errc() || stop != word.data() + word.size() || value < 1) {
        return "not a whole number from 1 to " +
               std::to_string(std::numeric_limits<std::int64_t>::max()) + ": " + word;
      }
      return {};
    },
    "POSITIVE INTEGER");

// Waits are counted in 64-bit nanoseconds from now: beyond a few centuries they overflow and
// end at once. A million seconds (about eleven days) is far more than any run needs.
constexpr double maxSeconds = 1'000'000;

// Checks a number of seconds; with zeroAllowed false, "0" is refused too. strtod also reads "inf"
// and "nan" and gives infinity for a huge number such as 1e999, hence the isfinite test besides
// the range.
CLI::Validator seconds(bool zeroAllowed) {
  return CLI::Validator(
      [zeroAllowed](std::string& word) -> std::string {
        char* stop = nullptr;
        const double value = std::strtod(word.c_str(), &stop);
        const bool number = !word.empty() && stop == word.c_str() + word.size();
        if (!number || !std::isfinite(value) || value < 0 || (value == 0 && !zeroAllowed) ||
            value > maxSeconds) {
          return std::string("not a number of seconds ") + (zeroAllowed ? "from 0" : "above 0") +
                 " up to 1000000: " + word;
        }
        return {};
      },
      zeroAllowed ? "SECONDS 0..1000000" : "SECONDS >0..1000000");
}

}  // namespace

bool isNumericAddress(const std::string& host) {
  // Sized for the larger IPv6 form, so the IPv4 attempt fits as well. The bytes are thrown away:
  // inet_pton returning 1 is the whole answer.
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The words and modifiers of one single-message command.
struct RemoteCommandLine::MessageOptions {
  // Points into the list that messageCommands() hands out, so that list must outlive this object.
  const MessageCommand* command = nullptr;
  CLI::App* subcommand = nullptr;
  // Runs parallel to options: words[i] receives the value of options[i]. CLI11 keeps a reference
  // to each element, so the vector must not be resized once options are bound.
  std::vector<std::string> words;
  std::vector<CLI::Option*> options;
  std::int64_t modifiers = 0;

  // The words given, without the trailing ones left to their defaults.
  std::vector<std::string> given() const {
    // Stops at the first option that was not given. With three parameters and one word on the
    // command line, the result holds that one word and not two empty ones after it.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < words.size() && options[i]->count() > 0; ++i) {
      out.push_back(words[i]);
    }
    return out;
  }
};

RemoteCommandLine::RemoteCommandLine()
    : app_(
          "tapdeck-remote: the phone-side client of a Tapdeck host: pairs with it, resumes, "
          "and sends what a phone would send.",
          "tapdeck-remote") {
  // Subcommands inherit the fallthrough setting when they are created, so it has to be set before
  // the first add_subcommand. Exactly one subcommand is required, which finish() relies on.
  app_.require_subcommand(1);
  app_.fallthrough();  // global options may follow the command

  RemoteInvocation& inv = invocation_;
  app_.add_option("--host", inv.host,
                  "Host address, host name, or a discovered host's name (default 127.0.0.1)");
  // The range leaves out 0, so a port of 0 after parsing means that none was given; finish() and
  // the lookup of the host test for that.
  app_.add_option("--port", inv.port, "The host's TCP port")->check(CLI::Range(1, 65535));
  app_.add_option("--name", inv.deviceName, "This device's name as the host shows it");
  app_.add_option("--mac", inv.macID, "Which paired host to resume (its identifier)");
  app_.add_option("--timeout", inv.timeout, "Seconds to wait for connecting and resuming")
      ->check(seconds(false));

  pair_ = app_.add_subcommand("pair", "Pair with the host; its user must allow it");
  pair_->add_flag("--yes,-y", inv.yes, "Confirm that the codes match without asking");

  resume_ = app_.add_subcommand(
      "resume", "Resume the pairing and print every message from the host as one JSON line");
  // ping binds the same count, and stream and discover bind the same seconds as resume. Sharing
  // works because one run has one subcommand.
  resume_->add_option("--count", inv.count, "Stop after this many messages")
      ->check(positiveWholeNumber);
  resume_->add_option("--seconds", inv.seconds, "Stop after this many seconds")
      ->check(seconds(false));

  ping_ = app_.add_subcommand("ping", "Measure the round trip of ping and pong");
  ping_->add_option("--count", inv.count, "Round trips to measure (default 1)")
      ->check(positiveWholeNumber);

  for (const MessageCommand& command : messageCommands()) {
    // Allocated on the heap so that the addresses bound to options stay put while messageOptions_
    // grows.
    auto options = std::make_unique<MessageOptions>();
    options->command = &command;
    // Must precede the loop below, which binds references to the elements.
    options->words.resize(command.parameters.size());
    CLI::App* sub = app_.add_subcommand(command.name, command.help);
    options->subcommand = sub;
    for (std::size_t i = 0; i < command.parameters.size(); ++i) {
      const MessageParameter& parameter = command.parameters[i];
      CLI::Option* option = sub->add_option(parameter.name, options->words[i], parameter.help);
      options->options.push_back(option);
      // An empty default word marks a parameter that has to be given.
      if (parameter.defaultWord.empty()) {
        option->required();
      } else {
        // Sets just the text that the help shows; words[i] stays empty when the word is left out,
        // and given() then drops it.
        option->default_str(parameter.defaultWord);
      }
      switch (parameter.kind) {
        case MessageParameter::Kind::number:
          option->check(CLI::Number);
          break;
        case MessageParameter::Kind::integer:
          option->check(integerWord);
          break;
        case MessageParameter::Kind::choice:
        case MessageParameter::Kind::flag:
          option->check(CLI::IsMember(parameter.choices));
          break;
        case MessageParameter::Kind::text:
          break;
      }
    }
    if (command.takesModifiers) {
      // The sum is a plain integer: command and shift together are 1 + 8 = 9.
      sub->add_option("--modifiers,-m", options->modifiers,
                      "Modifier keys held: command 1, option 2, control 4, shift 8 (sum them)")
          ->check(integerWord);
    }
    sub->add_option("--wait", messageWait_, "Seconds to print what the host sends afterwards")
        ->check(seconds(true));
    messageOptions_.push_back(std::move(options));
  }

  send_ = app_.add_subcommand("send", "Send one message given as JSON text");
  send_->add_option("JSON", sendText_, "e.g. {\"click\":{\"button\":\"left\",\"count\":2}}")
      ->required();
  send_->add_flag("--raw", sendRaw_, "Send the text as it stands, even if it is no message");
  send_->add_option("--wait", messageWait_, "Seconds to print what the host sends afterwards")
      ->check(seconds(true));

  stream_ = app_.add_subcommand("stream", "Record the host's screen as H.264");
  stream_->add_option("--out", inv.outFile, "The H.264 file to write (Annex B)")->required();
  stream_->add_option("--seconds", inv.seconds, "Stop after this many seconds (default: Ctrl-C)")
      ->check(seconds(false));
  // The bounds are spelled as 64-bit values to match the type of maxWidth; the upper one is
  // 1048576.
  stream_->add_option("--max-width", inv.maxWidth, "The largest picture wanted (default 1920)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 20));
  stream_->add_option("--max-height", inv.maxHeight, "(default 1080)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 20));
  discover_ = app_.add_subcommand(
      "discover", "List the hosts on the local network: name, address, port and identifier");
  discover_->add_option("--seconds", inv.seconds, "Browse at most this long (default 2)")
      ->check(seconds(false));
}

// Defined here because the header merely declares MessageOptions, and unique_ptr needs the
// complete type to delete it.
RemoteCommandLine::~RemoteCommandLine() = default;

RemoteInvocation RemoteCommandLine::parse(int argc, const char* const* argv) {
  app_.parse(argc, argv);
  return finish();
}

RemoteInvocation RemoteCommandLine::parse(std::vector<std::string> arguments) {
  // CLI11 takes the words last to first.
  std::reverse(arguments.begin(), arguments.end());
  app_.parse(arguments);
  return finish();
}

RemoteInvocation RemoteCommandLine::finish() {
  // Works on a copy, so the action and message set below do not flow back into invocation_.
  RemoteInvocation inv = invocation_;
  inv.wait = messageWait_;
  using Action = RemoteInvocation::Action;
  if (pair_->parsed()) {
    inv.action = Action::pair;
  } else if (resume_->parsed()) {
    inv.action = Action::resume;
  } else if (ping_->parsed()) {
    inv.action = Action::ping;
  } else if (stream_->parsed()) {
    inv.action = Action::stream;
  } else if (discover_->parsed()) {
    inv.action = Action::discover;
  } else if (send_->parsed()) {
    inv.action = Action::message;
    // Raw text skips decoding and leaves message empty, so the encoding check further down does
    // not apply to it.
    if (sendRaw_) {
      inv.rawText = sendText_;
    } else {
      auto message = decode<ClientMessage>(sendText_);
      // Thrown as a CLI11 error so that the caller reports a bad message just like a bad option.
      if (!message) {
        throw CLI::ValidationError("JSON", "not a message the host reads (" +
                                               message.error().message() +
                                               "); --raw sends it anyway");
      }
      inv.message = std::move(*message);
    }
  } else {
    for (const auto& options : messageOptions_) {
      if (!options->subcommand->parsed()) continue;
      inv.action = Action::message;
      auto message = buildMessage(*options->command, options->given(), options->modifiers);
      if (!message) {
        throw CLI::ValidationError(options->command->name, message.error().message());
      }
      inv.message = std::move(*message);
    }
  }
  // Text that is not UTF-8 has no JSON form: say so rather than send nothing.
  if (inv.message && !encode(*inv.message)) {
    throw CLI::ValidationError("message", "cannot be written as JSON (is the text UTF-8?)");
  }
  const bool connects = inv.action != Action::discover;
  // Any other host text may be a service name, whose port is known only once it is found.
  if (connects && inv.port == 0 && isNumericAddress(inv.host)) {
    throw CLI::RequiredError("--port");
  }
  return inv;
}

}  // namespace tapdeck
