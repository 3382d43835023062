/*
 * Runs the real host as a child process and meets it from outside, checking pairing, resuming,
 * refusals and time limits. Phones come in three forms: the tapdeck-remote program, the
 * RemoteClient library, and a RawConnection on which a test sends handshake frames itself to break
 * or delay them. pairPhone plays both users of a successful pairing and leaves the secret in the
 * phone's store, from which later steps resume. The host's terminal output only grows, so a test
 * that expects a second question first notes the output's length and searches from there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client_error.hpp"
#include "client/client_store.hpp"
#include "client/remote_client.hpp"
#include "core/uuid.hpp"
#include "integration/host_test.hpp"
#include "integration/raw_connection.hpp"
#include "protocol/server_message.hpp"
#include "support/child_process.hpp"
#include "support/host_process.hpp"
#include "transport/client_handshake.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::linesOf;
using testing::patience;
using testing::RawConnection;
using testing::RemoteRun;
using testing::XdgHome;
using Stream = ChildProcess::Stream;
using SteadyClock = std::chrono::steady_clock;

// No frame and an unreadable frame both give nullopt, so comparing the result with an expected
// message fails in either case.
std::optional<HandshakeMessage> handshakeFrom(const std::optional<Bytes>& frame) {
  if (!frame) return std::nullopt;
  auto message = HandshakeMessage::decode(*frame);
  if (!message) return std::nullopt;
  return *message;
}

// Gives the hello as a copy, so that a test can alter it before sending.
ClientHello helloFor(ClientHandshake& handshake) {
  return handshake.start().as<HandshakeMessage::ClientHello>()->hello;
}

// Adds to HostTest what these tests share: a whole pairing through both terminals, and the
// endpoint and options for a RemoteClient.
class HostClientTest : public testing::HostTest {
 protected:
  HostClientTest() : HostTest("tapdeck-it") {}

  // Pairs the phone through `tapdeck-remote pair --yes` while the host's user, on the
  // host's terminal, allows it. Returns the code as both terminals showed it.
  std::string pairPhone(const XdgHome& phone) {
    // Taken before the phone starts. A test may pair more than once, and a search from the
    // beginning would find the earlier question and answer before the new one is there.
    const std::size_t from = host_->process().output(Stream::out).size();
    auto child = startRemote({"pair", "--yes"}, phone);
    auto asked = host_->process().waitForOutput(Stream::out, "Allow? [y/N]", patience, from);
    // The checks here are EXPECTs because ASSERT cannot leave a function that returns a value. An
    // empty code tells the caller of a missing question or code, and callers assert on it.
    EXPECT_TRUE(asked) << host_->process().output(Stream::out);
    host_->answer("y\n");
    const RemoteRun run = finish(std::move(child));
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("Paired with"), std::string::npos) << run.out;

    std::smatch match;
    const bool shown = std::regex_search(run.out, match, std::regex("Code: (\\d{3} \\d{3})"));
    EXPECT_TRUE(shown) << run.out;
    if (!shown || !asked) return {};
    // asked is an offset into the whole output, so subtracting from gives the length of this
    // question's text. The code has to be in that part, not merely somewhere in the output.
    const std::string question = host_->process().output(Stream::out).substr(from, *asked - from);
    EXPECT_NE(question.find(match[1].str()), std::string::npos)
        << "the host asked:\n"
        << question << "the phone showed " << match[1];
    return match[1];
  }

  TcpEndpoint hostEndpoint() const { return {"127.0.0.1", port_}; }
  ClientConnection::Options optionsFor(std::string deviceID, ClientHandshake::Mode mode) {
    return {std::move(deviceID), "Library Phone", std::move(mode)};
  }
};

TEST_F(HostClientTest, PairedPhoneResumesPingsAndMovesThePointer) {
  const auto eventLog = root_.path() / "events.jsonl";
  startHost({"--event-log", eventLog.string()});
  const std::string code = pairPhone(phoneHome_);
  ASSERT_FALSE(code.empty());
  ClientStore store = phoneStore(phoneHome_);
  ASSERT_EQ(store.pairings().size(), 1u);
  const ClientPairing pairing = store.pairings()[0];

  // Resume: welcome, then the application list, as one JSON line each.
  const RemoteRun resumed = remote({"resume", "--count", "2"});
  ASSERT_EQ(resumed.exit, 0) << resumed.err;
  const auto lines = linesOf(resumed.out);
  ASSERT_EQ(lines.size(), 2u) << resumed.out;
  auto welcome = decode<ServerMessage>(lines[0]);
  ASSERT_TRUE(welcome.ok()) << lines[0];
  ASSERT_NE(welcome->as<ServerMessage::Welcome>(), nullptr) << lines[0];
  EXPECT_EQ(welcome->as<ServerMessage::Welcome>()->info.name, pairing.macName);
  auto apps = decode<ServerMessage>(lines[1]);
  ASSERT_TRUE(apps.ok()) << lines[1];
  EXPECT_NE(apps->as<ServerMessage::Apps>(), nullptr) << lines[1];

  const RemoteRun pinged = remote({"ping", "--count", "3"});
  ASSERT_EQ(pinged.exit, 0) << pinged.err;
  EXPECT_TRUE(std::regex_search(pinged.out, std::regex("pong from .*: \\d+\\.\\d{3} ms")))
      << pinged.out;

  // The -- ends the options; without it -3 would look like one.
  const RemoteRun moved = remote({"move", "5", "--", "-3"});
  ASSERT_EQ(moved.exit, 0) << moved.err;
  bool logged = false;
  // The command may end before the host's log line can be read, so the file is polled. Each round
  // opens it anew and reads it from the start.
  for (auto deadline = SteadyClock::now() + patience; !logged && SteadyClock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    std::ifstream file(eventLog);
    for (std::string line; !logged && std::getline(file, line);) {
      // A line caught half written parses to a discarded value instead of throwing. is_object has
      // to come first, since value() throws on anything but an object.
      auto event = nlohmann::json::parse(line, nullptr, false);
      logged = event.is_object() && event.value("event", "") == "mouseMoved" &&
               event.value("deltaX", 0) == 5 && event.value("deltaY", 0) == -3;
    }
  }
  EXPECT_TRUE(logged);

  // The secret stays in the two stores: no terminal ever showed it.
  const std::string secret = base64Encode(pairing.secret.bytes());
  // Looks for the base64 text of the secret in both streams of the three commands and of the host,
  // whose output includes the pairing itself.
  for (const std::string& text :
       {resumed.out, resumed.err, pinged.out, pinged.err, moved.out, moved.err,
        host_->process().output(Stream::out), host_->process().output(Stream::err)}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
}

TEST_F(HostClientTest, RefusalsAndBrokenPeers) {
  startHost();

  {  // Another protocol version: refused, then closed.
    RawConnection raw(port_);
    ClientHandshake handshake("old-phone", "Old Phone", ClientHandshake::Pair{});
    ClientHello hello = helloFor(handshake);
    // The hello is otherwise a proper one, so the version alone explains the refusal.
    hello.version = 1;
    raw.sendFrame(HandshakeMessage::clientHello(hello).encoded().value());
    auto reply = handshakeFrom(raw.readFrame(patience));
    EXPECT_EQ(reply, HandshakeMessage::reject(RejectReason::versionMismatch));
    // An empty read alone could also mean that patience ran out; closed() shows that the host hung
    // up.
    EXPECT_FALSE(raw.readFrame(patience));
    EXPECT_TRUE(raw.closed());
  }
  {  // A device the host never paired with.
    RemoteClient client(hostEndpoint(), optionsFor(Uuid::random().text(),
                                                   ClientHandshake::Resume{"SOME-MAC", Key256()}));
    EXPECT_EQ(client.waitForEstablished(patience).error(),
              make_error_code(ClientError::unknownDevice));
  }
  {  // The command line says why it cannot go on.
    // Has to run before pairPhone below, while this phone's store is still empty.
    const RemoteRun unpaired = remote({"resume"});
    EXPECT_EQ(unpaired.exit, 1);
    EXPECT_NE(unpaired.err.find("not paired"), std::string::npos) << unpaired.err;

    const std::uint16_t nobody = testing::freeLoopbackPort();
    const RemoteRun refused = remote({"pair", "--yes"}, nobody);
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("cannot connect to 127.0.0.1:" + std::to_string(nobody)),
              std::string::npos)
        << refused.err;
  }

  ASSERT_FALSE(pairPhone(phoneHome_).empty());
  ClientStore store = phoneStore(phoneHome_);
  ASSERT_EQ(store.pairings().size(), 1u);
  const ClientPairing pairing = store.pairings()[0];

  // Control messages the host cannot read end the session; the host carries on.
  for (const std::string text : {R"({"bogus":{}})", R"({"move":{"dx":1}})", "not json"}) {
    const RemoteRun broken = remote({"send", "--raw", text, "--wait", "5"});
    EXPECT_EQ(broken.exit, 1) << text;
    EXPECT_NE(broken.err.find("connection closed by the host"), std::string::npos)
        << text << ": " << broken.err;
  }
  const RemoteRun pinged = remote({"ping"});
  EXPECT_EQ(pinged.exit, 0) << pinged.err;

  {  // A clientFinish whose proof has one byte changed: closed without a reply.
    RawConnection raw(port_);
    ClientHandshake handshake(store.deviceID(), "Test Phone",
                              ClientHandshake::Resume{pairing.macID, pairing.secret});
    raw.sendFrame(handshake.start().encoded().value());
    auto serverHello = handshakeFrom(raw.readFrame(patience));
    ASSERT_TRUE(serverHello && serverHello->as<HandshakeMessage::ServerHello>());
    auto events = handshake.receive(*serverHello);
    ASSERT_TRUE(events.ok()) << events.error().message();
    // send points into events, which therefore has to outlive it; the proof is copied before it is
    // changed.
    const auto* send = std::get_if<ClientHandshake::Send>(&events->front());
    ASSERT_TRUE(send && send->message.as<HandshakeMessage::ClientFinish>());
    Bytes proof = send->message.as<HandshakeMessage::ClientFinish>()->proof;
    // XOR with 1 changes the byte whatever its value, so the proof is wrong on every run while its
    // length stays right.
    proof[7] ^= 0x01;
    raw.sendFrame(HandshakeMessage::clientFinish(proof).encoded().value());
    EXPECT_FALSE(raw.readFrame(patience));
    EXPECT_TRUE(raw.closed());
  }
}

TEST_F(HostClientTest, PairingTurnedOffIsDeniedThenClosedHalfASecondLater) {
  // The setting is written before the host starts, so it is in place from the first connection on.
  std::filesystem::create_directories(hostHome_.configHome() / "tapdeck");
  std::ofstream(hostHome_.configHome() / "tapdeck" / "defaults.json")
      << R"({"allowPairing": false})";
  startHost();

  RawConnection raw(port_);
  ClientHandshake handshake("new-phone", "New Phone", ClientHandshake::Pair{});
  raw.sendFrame(handshake.start().encoded().value());
  auto reply = handshakeFrom(raw.readFrame(patience));
  const auto denied = SteadyClock::now();
  EXPECT_EQ(reply, HandshakeMessage::reject(RejectReason::denied));
  EXPECT_FALSE(raw.readFrame(patience));  // exactly one frame
  const auto closedAfter = SteadyClock::now() - denied;
  EXPECT_TRUE(raw.closed());
  // The clock starts when the reply has been read here, a little after the host sent it, so the
  // half second may measure slightly short. 400 ms leaves room for that and still rules out an
  // immediate close.
  EXPECT_GE(closedAfter, 400ms);
  EXPECT_LT(closedAfter, 5s);

  const RemoteRun run = remote({"pair", "--yes"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("denied"), std::string::npos) << run.err;
  // Searches the whole output, so it covers the raw attempt and the command: neither brought up a
  // question.
  EXPECT_EQ(host_->process().output(Stream::out).find("Allow?"), std::string::npos);
}

TEST_F(HostClientTest, SecondPairingWhileTheQuestionIsOpenIsDeniedAtOnce) {
  startHost();
  // Left running on purpose: its question has to stay open while the second phone tries.
  auto first = startRemote({"pair", "--yes"}, phoneHome_);
  ASSERT_TRUE(host_->process().waitForOutput(Stream::out, "Allow? [y/N]", patience));

  RemoteClient second(hostEndpoint(), optionsFor(Uuid::random().text(), ClientHandshake::Pair{}));
  // The second phone still gets a code and can confirm it; the denial comes only after that. The
  // time is therefore taken at the confirmation, and the 5 s limit shows that the denial did not
  // wait for the first question's answer.
  ASSERT_TRUE(second.waitForCode(patience).ok());
  const auto confirmed = SteadyClock::now();
  second.confirm();
  EXPECT_EQ(second.waitForPairing(patience).error(), make_error_code(ClientError::denied));
  EXPECT_LT(SteadyClock::now() - confirmed, 5s);

  // The first question can still be answered, and its phone ends up paired: the second attempt did
  // not replace or cancel it.
  host_->answer("y\n");
  const RemoteRun run = finish(std::move(first));
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(phoneStore(phoneHome_).pairings().size(), 1u);
}

// A service's input is /dev/null: its questions wait for `tapdeck --answer-pairing`.
TEST_F(HostClientTest, AHostWithoutInputIsAnsweredFromAnotherTerminal) {
  startHost();
  host_->process().closeInput();
  // Runs the host's program a second time with the same home environment, types the answer and
  // closes its input. Returns once that process has ended.
  auto answerFromTerminal = [&](const std::string& typed) {
    auto answering = std::make_unique<ChildProcess>(
        TAPDECK_HOST_BINARY, std::vector<std::string>{"--answer-pairing"}, hostHome_.environment());
    answering->write(typed);
    answering->closeInput();
    return finish(std::move(answering));
  };
  const RemoteRun nothing = answerFromTerminal("y\n");
  EXPECT_EQ(nothing.exit, 1);
  EXPECT_NE(nothing.out.find("No pairing question is waiting."), std::string::npos) << nothing.out;

  // Any name reaches the answering terminal, shown inert: this one is 200 control characters
  // (each shown as a 3-byte U+FFFD) and a bidirectional override.
  std::string name, shown;
  // i % 31 runs from 0 to 30, so the bytes are 1 to 31, all the control characters below the space
  // except NUL, which a command-line argument cannot hold.
  for (int i = 0; i < 200; ++i) {
    name += static_cast<char>(1 + i % 31);
    shown += "\uFFFD";
  }
  name += "\u202E";
  shown += "\uFFFD";
  struct Case {
    const char* typed;
    const char* says;
    int remoteExit;
  };
  // Allowed first: a refusal holds the address (here 127.0.0.1) back for a while.
  for (const Case& c : {Case{"y\n", "Allowed.", 0}, Case{"n\n", "Not allowed.", 1}}) {
    SCOPED_TRACE(c.typed);
    // The second round must not take the first round's prompt for its own.
    const std::size_t from = host_->process().output(Stream::out).size();
    auto phone = startRemoteWith({"--port", std::to_string(port_), "--name", name, "pair", "--yes"},
                                 phoneHome_);
    ASSERT_TRUE(
        host_->process().waitForOutput(Stream::out, "tapdeck --answer-pairing", patience, from))
        << host_->process().output(Stream::out);
    const RemoteRun answered = answerFromTerminal(c.typed);
    // The answering command exits with 0 for a refusal too, since it did deliver the answer. The
    // phone's exit code is what tells the two outcomes apart.
    EXPECT_EQ(answered.exit, 0) << answered.err;
    EXPECT_NE(answered.out.find("Allow \u201C" + shown + "\u201D to control this computer?"),
              std::string::npos)
        << answered.out;
    EXPECT_NE(host_->process().output(Stream::out).find("\u201C" + shown + "\u201D", from),
              std::string::npos);
    EXPECT_NE(answered.out.find(c.says), std::string::npos) << answered.out;
    const RemoteRun paired = finish(std::move(phone));
    EXPECT_EQ(paired.exit, c.remoteExit) << paired.err;
    std::smatch code;
    // The code is read from the phone's output and looked for in the answering terminal's, so the
    // user there can compare the two before allowing.
    ASSERT_TRUE(std::regex_search(paired.out, code, std::regex("Code: (\\d{3} \\d{3})")))
        << paired.out;
    EXPECT_NE(answered.out.find(code[1].str()), std::string::npos) << answered.out;
  }
  // The pairing from the first round still works, although the second round refused the same
  // phone's address.
  EXPECT_EQ(remote({"resume", "--count", "1"}).exit, 0);
}

// Resumes that say hello and then hold their proofs back: one is refused once its phone has
// paired anew (its secret is no longer the stored one), the other is cut off 10 s after the
// host's hello, not after the pairing's 180 s.
TEST_F(HostClientTest, AResumeInFlightNeedsTheStoredPairingAtItsProofAndEndsWithinTenSeconds) {
  startHost();
  ASSERT_FALSE(pairPhone(phoneHome_).empty());
  const ClientStore store = phoneStore(phoneHome_);
  ASSERT_EQ(store.pairings().size(), 1u);
  const ClientPairing old = store.pairings()[0];

  // One resume stopped halfway: the connection stays open with the host's hello read and the proof
  // computed but held back.
  struct HeldResume {
    RawConnection raw;
    ClientHandshake handshake;
    Bytes finish;  // the clientFinish frame, not sent yet
    SteadyClock::time_point answeredAt;
  };
  // Takes a resume up to the point where only clientFinish is left to send. A failed ASSERT in
  // here leaves just the lambda, which is why the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
  auto holdResume = [&](HeldResume& held) {
    held.raw.sendFrame(held.handshake.start().encoded().value());
    auto serverHello = handshakeFrom(held.raw.readFrame(patience));
    // Noted as soon as the host's hello is in, so that the limit is measured from there and not
    // from the connection's start.
    held.answeredAt = SteadyClock::now();
    ASSERT_TRUE(serverHello && serverHello->as<HandshakeMessage::ServerHello>());
    auto events = held.handshake.receive(*serverHello);
    ASSERT_TRUE(events.ok()) << events.error().message();
    const auto* send = std::get_if<ClientHandshake::Send>(&events->front());
    ASSERT_TRUE(send && send->message.as<HandshakeMessage::ClientFinish>());
    held.finish = send->message.encoded().value();
  };
  const ClientHandshake::Resume resume{old.macID, old.secret};
  HeldResume refused{RawConnection(port_), {store.deviceID(), "Test Phone", resume}, {}, {}};
  HeldResume stalled{RawConnection(port_), {store.deviceID(), "Test Phone", resume}, {}, {}};
  ASSERT_NO_FATAL_FAILURE(holdResume(refused));
  ASSERT_NO_FATAL_FAILURE(holdResume(stalled));

  // Comes after both hellos and before the held proof, so the secret changes in the middle of the
  // handshake. It has to be done within the ten seconds too, or the host would cut the refused
  // connection off before its proof is sent.
  ASSERT_FALSE(pairPhone(phoneHome_).empty());  // the same phone, a new secret
  refused.raw.sendFrame(refused.finish);
  // The proof was right for the secret known at the hello, yet the answer is unknownDevice: what
  // counts is the pairing stored when the proof arrives.
  EXPECT_EQ(handshakeFrom(refused.raw.readFrame(patience)),
            HandshakeMessage::reject(RejectReason::unknownDevice));
  EXPECT_FALSE(refused.raw.readFrame(patience));
  EXPECT_TRUE(refused.raw.closed());
  const RemoteRun pinged = remote({"ping"});
  EXPECT_EQ(pinged.exit, 0) << "the new pairing works: " << pinged.err;

  EXPECT_FALSE(stalled.raw.readFrame(patience));
  const auto stalledFor = SteadyClock::now() - stalled.answeredAt;
  EXPECT_TRUE(stalled.raw.closed());
  // The second below ten allows for the clock starting after the host's own. The upper bound is
  // loose for a busy machine but far below 180 s.
  EXPECT_GE(stalledFor, 9s);
  EXPECT_LT(stalledFor, 25s);
}

// A line typed as the question appears answers nothing, and after the user's refusal the
// same address is denied at once, without a question, for a while.
TEST_F(HostClientTest, AnEarlyLineAnswersNothingAndARefusedAddressIsDeniedAtOnce) {
  startHost();
  auto stranger = startRemote({"pair", "--yes"}, phoneHome_);
  auto asked = host_->process().waitForOutput(Stream::out, "Allow? [y/N]", patience);
  ASSERT_TRUE(asked) << host_->process().output(Stream::out);
  // Written straight to the process the moment the question appears, where the later answer goes
  // through host_->answer.
  host_->process().write("y\n");
  ASSERT_TRUE(host_->process().waitForOutput(Stream::out, "too soon", patience, *asked))
      << host_->process().output(Stream::out);
  // The phone has to keep waiting for the whole guard time. Had the y counted, even late, its
  // command would have ended with a pairing.
  EXPECT_FALSE(stranger->wait(pairingAnswerGuard)) << "the early line answered the question";

  host_->answer("n\n");
  const RemoteRun refused = finish(std::move(stranger));
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("denied"), std::string::npos) << refused.err;
  // The n decided: nothing was stored, so the early y left no trace.
  EXPECT_TRUE(phoneStore(phoneHome_).pairings().empty());

  // The first question is still in the output, so the search for a new one starts behind it.
  const std::size_t from = host_->process().output(Stream::out).size();
  const auto again = SteadyClock::now();
  const RemoteRun denied = remote({"pair", "--yes"});
  EXPECT_EQ(denied.exit, 1);
  EXPECT_NE(denied.err.find("denied"), std::string::npos) << denied.err;
  EXPECT_LT(SteadyClock::now() - again, 5s);
  EXPECT_EQ(host_->process().output(Stream::out).find("Allow?", from), std::string::npos)
      << "the user was asked again";
}

TEST_F(HostClientTest, PairingSurvivesARestartOfTheHost) {
  startHost();
  ASSERT_FALSE(pairPhone(phoneHome_).empty());
  // A clean exit is part of the test. With the first process gone, only what it stored can make
  // the resume below work.
  EXPECT_EQ(host_->stop(), 0);

  startHost();
  const RemoteRun resumed = remote({"resume", "--count", "1"});
  ASSERT_EQ(resumed.exit, 0) << resumed.err;
  // at(0) throws when nothing was printed, which fails the test instead of reading past the end.
  auto welcome = decode<ServerMessage>(linesOf(resumed.out).at(0));
  ASSERT_TRUE(welcome.ok()) << resumed.out;
  EXPECT_NE(welcome->as<ServerMessage::Welcome>(), nullptr);
}

}  // namespace
}  // namespace tapdeck
