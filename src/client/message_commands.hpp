#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "protocol/client_message.hpp"

namespace tapdeck {

// The command-line words of one message parameter.
struct MessageParameter {
  enum class Kind {
    number,   // a finite JSON number
    integer,  // a whole number
    text,     // any text
    choice,   // one of choices: an enumeration's raw values
    flag,     // choices[0] for true, choices[1] for false: "down" or "up"
  };

  std::string name;  // as shown in usage: "DX"
  std::string key;   // JSON member under the case: "dx", "_0"
  Kind kind = Kind::text;
  std::vector<std::string> choices;
  std::string defaultWord;  // for a trailing optional parameter; empty when required
  std::string help;
};

// One single-message command of tapdeck-remote: `move DX DY` sends {"move":{"dx":..,"dy":..}}.
struct MessageCommand {
  std::string name;      // the command word
  std::string caseName;  // the ClientMessage case it sends
  std::string help;
  std::vector<MessageParameter> parameters;  // positional, in order
  bool takesModifiers = false;               // --modifiers N becomes "modifiers"
};

// Every single-message command, in the order the help lists them.
const std::vector<MessageCommand>& messageCommands();

// The message for command from its words (one per parameter; the missing trailing ones take
// their defaults) and modifiers. The message is read back through the protocol's own
// decoder, so it fails exactly where the host would refuse it: DecodingError for a word that
// is not of its kind, not one of the choices, or missing without a default.
Result<ClientMessage> buildMessage(const MessageCommand& command,
                                   const std::vector<std::string>& words,
                                   std::int64_t modifiers = 0);

}  // namespace tapdeck
