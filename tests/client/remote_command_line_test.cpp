/*
 * Checks how the remote's argument list becomes a RemoteInvocation: the action, the connection
 * settings and, for commands that send something, the finished message. Every test goes through
 * one helper that parses with a fresh parser, so no option carries over between calls. Messages
 * are built during parsing, which is why a bad word shows up as a usage error before any
 * connection is made.
 */
#include "client/remote_command_line.hpp"

#include <gtest/gtest.h>

namespace tapdeck {
namespace {

using Action = RemoteInvocation::Action;

// Takes the words by value, so callers can reuse their lists after the parser has consumed its
// copy.
RemoteInvocation parse(std::vector<std::string> words) {
  RemoteCommandLine commandLine;
  return commandLine.parse(std::move(words));
}

TEST(RemoteCommandLineTest, GlobalOptionsStandBeforeOrAfterTheCommand) {
  // The "--" ends the options; after it "-5" is read as a word for the command and not as an
  // unknown option. Both orders must give the same invocation.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--host", "10.0.0.2", "--port", "5000", "--name", "Desk", "move", "--", "-5", "3"},
           {"move", "--host", "10.0.0.2", "--name", "Desk", "--port", "5000", "--", "-5", "3"},
       }) {
    const RemoteInvocation inv = parse(words);
    EXPECT_EQ(inv.host, "10.0.0.2");
    EXPECT_EQ(inv.port, 5000);
    EXPECT_EQ(inv.deviceName, "Desk");
    EXPECT_EQ(inv.action, Action::message);
    EXPECT_EQ(inv.message, ClientMessage(ClientMessage::Move{-5, 3}));
  }
}

TEST(RemoteCommandLineTest, CommandsAndTheirOptions) {
  RemoteInvocation inv = parse({"--port", "1", "pair", "--yes"});
  EXPECT_EQ(inv.action, Action::pair);
  EXPECT_TRUE(inv.yes);
  // No host was given, so this is the default.
  EXPECT_EQ(inv.host, "127.0.0.1");

  inv = parse({"--port", "1", "resume", "--count", "3", "--seconds", "2.5"});
  EXPECT_EQ(inv.action, Action::resume);
  EXPECT_EQ(inv.count, 3);
  EXPECT_EQ(inv.seconds, 2.5);

  inv = parse({"--port", "1", "key", "tab", "--modifiers", "9", "--wait", "0"});
  EXPECT_EQ(inv.message, ClientMessage(ClientMessage::Key{SpecialKey::tab, KeyModifiers{9}}));
  EXPECT_EQ(inv.wait, 0);

  // JSON that decodes as a message is stored in decoded form, and the raw text stays unset.
  inv = parse({"--port", "1", "send", R"({"button":{"button":"left","down":true}})"});
  EXPECT_EQ(inv.message, ClientMessage(ClientMessage::Button{MouseButton::left, true}));
  EXPECT_FALSE(inv.rawText);

  // With --raw the text is kept exactly as typed and no message is set, which lets a caller send
  // something the decoder would refuse.
  inv = parse({"--port", "1", "send", "--raw", R"({"bogus":{}})"});
  EXPECT_FALSE(inv.message);
  EXPECT_EQ(inv.rawText, R"({"bogus":{}})");

  inv = parse(
      {"--port", "1", "stream", "--out", "screen.h264", "--seconds", "2", "--max-width", "1280"});
  EXPECT_EQ(inv.action, Action::stream);
  EXPECT_EQ(inv.outFile, "screen.h264");
  EXPECT_EQ(inv.seconds, 2);
  EXPECT_EQ(inv.maxWidth, 1280);
  // Only the width was given, so the height keeps its default.
  EXPECT_EQ(inv.maxHeight, 1080);

  // Discovery needs no --port, unlike the commands that address a host directly.
  inv = parse({"discover", "--seconds", "0.5"});
  EXPECT_EQ(inv.action, Action::discover);
  EXPECT_EQ(inv.seconds, 0.5);

  // A name may be a discovered host's, which brings its port.
  inv = parse({"--host", "Living room", "ping"});
  EXPECT_EQ(inv.host, "Living room");
  // Zero means that no port was given. It is accepted here only because the host is a name; an
  // address without a port is refused in the next test.
  EXPECT_EQ(inv.port, 0);
}

TEST(RemoteCommandLineTest, MistakesAreCaughtBeforeConnecting) {
  const std::vector<std::vector<std::string>> mistakes = {
      {"move", "1", "2"},                               // no port
      {"--host", "::1", "ping"},                        // no port for an address
      {"--port", "0", "ping"},                          // port out of range
      {"--port", "1"},                                  // no command
      {"--port", "1", "move", "1"},                     // a word missing
      {"--port", "1", "click", "Left"},                 // not a button
      {"--port", "1", "click", "left", "two"},          // not a count
      {"--port", "1", "key", "f13"},                    // not a key
      {"--port", "1", "move", "nan", "0"},              // not a finite number
      {"--port", "1", "send", R"({"bogus":{}})"},       // not a message, without --raw
      {"--port", "1", "send", R"({"move":{"dx":1}})"},  // a member missing
      {"--port", "1", "resume", "--count", "0"},        // nothing to wait for
      {"--port", "1", "text", "caf\xE9"},               // Latin-1, not UTF-8: no JSON form
  };
  for (const auto& words : mistakes) {
    // CLI::ParseError is the base of CLI11's parsing errors, so this accepts any kind of usage
    // error and does not pin down which one.
    EXPECT_THROW(parse(words), CLI::ParseError) << ::testing::PrintToString(words);
  }
}

// Durations end up as 64-bit nanoseconds from now: a huge one would overflow and end the
// wait at once. Counts are whole numbers.
TEST(RemoteCommandLineTest, NumbersOutOfRangeAreUsageErrors) {
  struct Case {
    std::vector<std::string> words;
    bool accepted;
  };
  // The limit for a timeout is 1000000 seconds inclusive, which is 1e15 nanoseconds and fits
  // easily in 64 bits. A value of 1e10 seconds would be 1e19, above the maximum of about 9.22e18.
  // Zero is refused for a timeout but accepted for --wait. A count may go up to
  // 9223372036854775807, the largest signed 64-bit value.
  const Case cases[] = {
      {{"--timeout", "1e10", "ping"}, false},
      {{"--timeout", "1000001", "ping"}, false},
      {{"--timeout", "1000000", "ping"}, true},
      {{"--timeout", "0.25", "ping"}, true},
      {{"--timeout", "0", "ping"}, false},
      {{"--timeout", "-1", "ping"}, false},
      {{"--timeout", "nan", "ping"}, false},
      {{"--timeout", "inf", "ping"}, false},
      {{"--timeout", "10s", "ping"}, false},
      {{"resume", "--seconds", "1e10"}, false},
      {{"resume", "--seconds", "-inf"}, false},
      {{"resume", "--seconds", "NaN"}, false},
      {{"resume", "--seconds", "86400"}, true},
      {{"move", "1", "2", "--wait", "1e10"}, false},
      {{"move", "1", "2", "--wait", "nan"}, false},
      {{"move", "1", "2", "--wait", "-0.5"}, false},
      {{"move", "1", "2", "--wait", "0"}, true},
      {{"send", "--raw", "{}", "--wait", "1e300"}, false},
      {{"ping", "--count", "1e10"}, false},
      {{"ping", "--count", "99999999999999999999"}, false},
      {{"ping", "--count", "-3"}, false},
      {{"ping", "--count", "9223372036854775807"}, true},
      {{"key", "tab", "-m", "99999999999999999999"}, false},
  };
  for (const auto& [words, accepted] : cases) {
    // Puts a valid port in front of every case, so that a refusal can come only from the option
    // under test.
    std::vector<std::string> all{"--port", "1"};
    all.insert(all.end(), words.begin(), words.end());
    // Adds the full argument list to any failure below, since the expectations themselves do not
    // say which case they ran.
    SCOPED_TRACE(::testing::PrintToString(all));
    if (accepted) {
      EXPECT_NO_THROW(parse(all));
    } else {
      EXPECT_THROW(parse(all), CLI::ParseError);
    }
  }
}

}  // namespace
}  // namespace tapdeck
