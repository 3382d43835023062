/*
 * Carries out one RemoteInvocation and returns the exit code: 0 on success, 1 on failure. Run
 * first finds the host, by address lookup or by browsing the local network, then loads the stored
 * identity, and then either pairs or resumes a stored pairing and acts on the connection;
 * discovery needs neither a store nor a connection. Waiting is cut into short steps so that an
 * interruption is noticed soon. Results go to terminal_.out, while progress and errors go to
 * terminal_.err. Text that came from the host is escaped before it is printed.
 */
#include "client/remote_commands.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "client/client_error.hpp"
#include "client/client_store.hpp"
#include "client/host_discovery.hpp"
#include "client/remote_client.hpp"
#include "client/screen_recorder.hpp"
#include "core/log.hpp"

namespace tapdeck {
namespace {

using Action = RemoteInvocation::Action;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one wait step lasts before interruption is checked again.
constexpr auto step = 50ms;
// The host gives a pairing 180 s, its user's answer included; a little more here.
constexpr auto pairingTimeout = 190s;

constexpr const char* program = "tapdeck-remote: ";
// How long discover browses unless --seconds says otherwise.
constexpr double defaultDiscoverSeconds = 2;

// Cuts off below a millisecond: 0.5 gives 500 ms, 0.0004 gives 0. The command line allows at most
// 1000000 seconds, which is far inside the 64-bit range.
std::chrono::milliseconds secondsToDuration(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

// The first address of host, as numeric text.
std::optional<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  // Either family will do, and the first result is the one used. Asking for stream sockets keeps
  // the list from repeating an address for each socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (found->ai_family == AF_INET) {
    address = &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  } else if (found->ai_family == AF_INET6) {
    address = &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
  }
  // The address points into the list from getaddrinfo, so it has to be turned into text before the
  // list is freed.
  const bool ok =
      address != nullptr && ::inet_ntop(found->ai_family, address, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  if (!ok) return std::nullopt;
  return std::string(text);
}

std::string defaultDeviceName() {
  char name[256] = {};
  // The last byte stays zero whatever gethostname writes, so a name cut short is still terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "tapdeck-remote";
  return std::string("tapdeck-remote on ") + name;
}

// One run: the terminal, the store and the connection.
class Run {
 public:
  // Keeps references to both arguments, which must outlive the run.
  Run(const RemoteInvocation& invocation, RemoteTerminal& terminal)
      : inv_(invocation), terminal_(terminal), store_(ClientStore::defaultPath()) {}

  // The order matters: locate() sets the host_ and endpoint_ that pair() and resume() use, and the
  // store must be loaded before its device ID is read. Discovery branches off first, so it works
  // even where the store cannot be read.
  int execute() {
    if (inv_.action == Action::discover) return discover();
    if (auto failure = locate()) return failWith(*failure);
    if (auto loaded = store_.load(); !loaded) {
      return failWith("cannot keep this device's identity in " + store_.path().string() + ": " +
                      loaded.error().message());
    }
    options_.deviceID = store_.deviceID();
    options_.deviceName = inv_.deviceName.value_or(defaultDeviceName());
    if (inv_.action == Action::pair) return pair();
    return resume();
  }

 private:
  // Sets host_ and endpoint_: a numeric address or a resolvable host name as given, with
  // --port; otherwise (a name without --port too) the DNS-SD service of that name, which
  // brings its port (--port still wins) and the host's identifier. Returns why it cannot.
  std::optional<std::string> locate() {
    // Looked up even when no port was given, because the result also decides how a later failure
    // is worded.
    const auto address = resolve(inv_.host);
    if (address && inv_.port != 0) {
      host_ = {*address, inv_.port};
      // Keeps the host as the user wrote it, not the address it resolved to. The pairing is stored
      // and later chosen under this text, so a name still matches after its address changes.
      endpoint_ = inv_.host + ":" + std::to_string(inv_.port);
      return std::nullopt;
    }
    // Only a host name without a port comes here as well: the port can only be found.
    const std::string cannot = address ? "--port is required for " + inv_.host + ", "
                                       : "cannot find the host " + inv_.host + ": ";
    // The browse is given the connection timeout as its limit and can be interrupted like the
    // other waits.
    auto hosts = discoverHosts(secondsToDuration(inv_.timeout), inv_.host, terminal_.interrupted);
    if (!hosts) {
      if (hosts.error() == std::errc::interrupted) return "interrupted";
      return cannot + (address ? "and browsing for it failed: " : "") + hosts.error().message();
    }
    // IPv4 first: an IPv6 address may be one the route to it does not take.
    const DiscoveredHost* chosen = nullptr;
    for (const DiscoveredHost& host : *hosts) {
      if (host.name != inv_.host) continue;
      const bool v4 = host.address.find(':') == std::string::npos;
      if (!chosen || (v4 && chosen->address.find(':') != std::string::npos)) chosen = &host;
    }
    if (!chosen) {
      return cannot + (address ? "as no host of that name answered on the local network"
                               : "no such address or host name, and no host of that name "
                                 "answered on the local network");
    }
    host_ = {chosen->address, inv_.port != 0 ? inv_.port : chosen->port};
    endpoint_ = host_.address + ":" + std::to_string(host_.port);
    // An empty identifier is left unset, so that resume() falls back to choosing the pairing by
    // endpoint.
    if (!chosen->id.empty()) discoveredID_ = chosen->id;
    terminal_.err << "Found \u201C" << escapeControls(chosen->name) << "\u201D at "
                  << escapeControls(endpoint_) << "." << std::endl;
    return std::nullopt;
  }

  // One line per host: name, address, port and identifier, separated by tabs (escaped
  // within the texts, which come from the network).
  int discover() {
    // The same option bounds a recording in stream(), where leaving it out means no limit; here it
    // means the short default.
    const double limit = inv_.seconds.value_or(defaultDiscoverSeconds);
    auto hosts = discoverHosts(secondsToDuration(limit), std::nullopt, terminal_.interrupted);
    if (!hosts) return failWith(hosts.error());
    for (const DiscoveredHost& host : *hosts) {
      terminal_.out << escapeControls(host.name) << '\t' << escapeControls(host.address) << '\t'
                    << host.port << '\t' << escapeControls(host.id) << '\n';
    }
    terminal_.out << std::flush;
    // Finding nobody is not a failure: the note goes to the error stream, the output stays empty
    // for scripts and the exit code is 0.
    if (hosts->empty()) terminal_.err << "No host answered." << std::endl;
    return 0;
  }

  // The steps depend on each other: the code arrives, the user compares it, confirm() tells the
  // connection so, and then comes the long wait for the host's user. The pairing is stored last,
  // once the secret exists.
  int pair() {
    options_.mode = ClientHandshake::Pair{};
    RemoteClient client(host_, options_);
    auto code = client.waitForCode(secondsToDuration(inv_.timeout));
    if (!code) return failed(client, code.error());
    terminal_.out << "Code: " << formattedCode(code->code) << "\n";
    terminal_.out << "Do the codes match? [y/N] " << std::flush;
    if (inv_.yes) {
      terminal_.out << "y (--yes)" << std::endl;
    } else {
      auto answer = readAnswer(client);
      // A "no" from the user says nothing about the connection, so it is reported directly; other
      // errors go through failed(), which can tell a connect error apart.
      if (!answer)
        return answer.error() == ClientError::codesDiffer ? failWith(answer.error())
                                                          : failed(client, answer.error());
    }
    client.confirm();
    terminal_.err << "Waiting for the host's user to allow the pairing..." << std::endl;
    // Waits in short slices, since a single wait of this length would leave an interruption
    // unnoticed for minutes.
    auto paired = waitInterruptibly(client, pairingTimeout, [&](RemoteClient::Timeout left) {
      return client.waitForPairing(left);
    });
    if (!paired) return failed(client, paired.error());
    client.close();
    // The endpoint is stored with the secret so that a later resume without --mac can find this
    // pairing by the address it was reached at.
    ClientPairing pairing{paired->macID, paired->macName, paired->secret, endpoint_};
    // By now the host has accepted the pairing, so the message says that just the storing failed.
    if (auto stored = store_.store(std::move(pairing)); !stored) {
      return failWith("paired, but the pairing could not be stored in " + store_.path().string() +
                      ": " + stored.error().message());
    }
    terminal_.out << "Paired with \u201C" << escapeControls(paired->macName) << "\u201D ("
                  << escapeControls(paired->macID) << "). The pairing is stored in "
                  << escapeControls(store_.path().string()) << "." << std::endl;
    return 0;
  }

  // The user's answer to the code question: done when it starts with y or Y. Watches the
  // connection meanwhile, since the host may refuse or go away first.
  Status readAnswer(RemoteClient& client) {
    std::string line;
    while (true) {
      if (terminal_.interrupted()) return make_error_code(std::errc::interrupted);
      // A zero timeout merely collects an event that is already there; the pause of the loop is in
      // the poll below, which keeps both sources served.
      if (auto event = client.next(0ms)) {
        if (const auto* rejected = std::get_if<ClientConnection::Rejected>(&*event)) {
          return rejectionError(rejected->reason);
        }
        if (const auto* closed = std::get_if<ClientConnection::Closed>(&*event)) {
          return closed->error ? closed->error : make_error_code(ClientError::closedByHost);
        }
      }
      pollfd input{terminal_.input, POLLIN, 0};
      const int ready = ::poll(&input, 1, static_cast<int>(step.count()));
      // Covers a timeout as well as a poll broken off by a signal. Both go back to the top, where
      // the interruption is checked.
      if (ready <= 0) continue;
      char byte = 0;
      // Reads one byte at a time so that nothing after the newline is taken from the input.
      const ssize_t count = ::read(terminal_.input, &byte, 1);
      // End of input and a read error end the answer like a newline does. What was typed so far is
      // then judged, and an empty line counts as no.
      if (count <= 0 || byte == '\n') break;
      line += byte;
    }
    if (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) return success();
    return ClientError::codesDiffer;
  }

  int resume() {
    // A discovered host said who it is: its own pairing, whatever address it had before.
    auto pairing = store_.choose(inv_.macID ? inv_.macID : discoveredID_, endpoint_);
    if (!pairing) return failWith(ClientError::notPaired);
    options_.mode = ClientHandshake::Resume{pairing->macID, pairing->secret};
    RemoteClient client(host_, options_);
    auto established = client.waitForEstablished(secondsToDuration(inv_.timeout));
    if (!established) return failed(client, established.error());
    macName_ = escapeControls(established->macName);  // shown as the host gave it, but inert
    terminal_.err << "Connected to \u201C" << macName_ << "\u201D ("
                  << escapeControls(established->macID) << ")." << std::endl;
    // Notes the endpoint that worked this time. Failing to write it costs no more than that note,
    // so the run warns and goes on.
    if (auto used = store_.markUsed(pairing->macID, endpoint_); !used) {
      terminal_.err << program << "could not note the host's address: " << used.error().message()
                    << std::endl;
    }
    Status outcome = success();
    // The connection is established here for each of these actions. Stream returns its own exit
    // code because it prints a summary even when it fails; the others hand back a Status that is
    // reported after the close.
    switch (inv_.action) {
      case Action::ping:
        outcome = ping(client);
        break;
      case Action::message:
        outcome = sendMessage(client);
        break;
      case Action::stream:
        return stream(client);
      default:
        outcome = printMessages(
            client, inv_.seconds ? std::optional(secondsToDuration(*inv_.seconds)) : std::nullopt,
            inv_.count);
        break;
    }
    client.close();
    if (!outcome) return failWith(outcome.error());
    return 0;
  }

  // Prints what the host sends until the time or count is reached or the user interrupts.
  // The host ending the connection is a failure.
  Status printMessages(RemoteClient& client, std::optional<RemoteClient::Timeout> duration,
                       std::optional<std::int64_t> count, bool* pongSeen = nullptr) {
    // Without duration and count this runs until an interruption or the end of the connection.
    // With pongSeen set, the duration is a minimum: the call also waits for the pong, for up to
    // the timeout beyond it. With a wait of 0.5 s and a timeout of 10 s it gives up after 10.5 s.
    const auto start = SteadyClock::now();
    std::int64_t printed = 0;
    while (!terminal_.interrupted()) {
      const auto elapsed = SteadyClock::now() - start;
      const bool waitingForPong = pongSeen != nullptr && !*pongSeen;
      if (duration && elapsed >= *duration) {
        if (!waitingForPong) return success();
        if (elapsed >= *duration + secondsToDuration(inv_.timeout)) return ClientError::timedOut;
      }
      // Returns after one step at the latest when nothing arrives, so the time and the
      // interruption are checked again about every 50 ms.
      auto event = client.next(step);
      if (!event) continue;
      if (const auto* received = std::get_if<ClientConnection::Received>(&*event)) {
        // The first pong answers the caller's own ping, so it is neither printed nor counted. Any
        // later one is printed like other messages.
        if (waitingForPong && received->message.as<ServerMessage::Pong>()) {
          *pongSeen = true;
          continue;
        }
        auto text = encode(received->message);
        if (text) terminal_.out << escapeControlsInJson(*text) << std::endl;
        // Counts messages received, even one that could not be encoded and so printed nothing.
        // Without a count the increment is not reached.
        if (count && ++printed >= *count) return success();
      } else if (const auto* screen = std::get_if<ClientConnection::ScreenReceived>(&*event)) {
        const ScreenPacket& packet = screen->packet;
        // Stands for the packet without its picture data, in the same one-object-per-line form as
        // the other messages.
        terminal_.out << "{\"screenPacket\":{\"frame\":" << packet.frame
                      << ",\"isKeyframe\":" << (packet.isKeyframe ? "true" : "false")
                      << ",\"sampleSize\":" << packet.sample.size() << "}}" << std::endl;
        if (count && ++printed >= *count) return success();
      } else if (const auto* closed = std::get_if<ClientConnection::Closed>(&*event)) {
        return closed->error ? closed->error : make_error_code(ClientError::closedByHost);
      }
    }
    // Reached by interruption alone, which is the normal way to end an open-ended listing and
    // therefore a success.
    return success();
  }

  // Records the screen into the --out file, acknowledging every packet as a phone does, and
  // prints the cursor reports; a summary at the end.
  int stream(RemoteClient& client) {
    // Opened before the host is asked to stream, so a path that cannot be written fails without
    // starting a capture. An existing file is emptied.
    std::ofstream file(inv_.outFile, std::ios::binary | std::ios::trunc);
    if (!file) return failWith("cannot write " + inv_.outFile);
    ScreenRecorder recorder(file);
    client.send(ClientMessage::StartScreen{inv_.maxWidth, inv_.maxHeight});
    const auto start = SteadyClock::now();
    std::optional<SteadyClock::time_point> firstPacket;
    SteadyClock::time_point lastPacket;
    // Without --seconds, until the user interrupts.
    const auto deadline =
        inv_.seconds ? start + secondsToDuration(*inv_.seconds) : SteadyClock::time_point::max();
    std::string failure;
    // A failure text ends the loop at its next check, so the branches below just set it and the
    // stop message and summary still follow.
    while (!terminal_.interrupted() && failure.empty()) {
      if (SteadyClock::now() >= deadline) break;
      auto event = client.next(step);
      if (!event) continue;
      if (const auto* screen = std::get_if<ClientConnection::ScreenReceived>(&*event)) {
        // Sent before the sample is checked, so a packet that the recorder refuses is acknowledged
        // as well.
        client.send(ClientMessage::ScreenAck{screen->packet.frame});
        if (!recorder.write(screen->packet)) {
          terminal_.err << program << "frame " << screen->packet.frame
                        << " is not a valid sample; skipped" << std::endl;
        }
        // Arrival times frame the rate in the summary. They are taken for skipped packets too.
        lastPacket = SteadyClock::now();
        if (!firstPacket) firstPacket = lastPacket;
      } else if (const auto* received = std::get_if<ClientConnection::Received>(&*event)) {
        const ServerMessage& message = received->message;
        if (const auto* started = message.as<ServerMessage::ScreenStarted>()) {
          terminal_.err << "Streaming " << started->width << "\u00D7" << started->height << "."
                        << std::endl;
        } else if (const auto* unavailable = message.as<ServerMessage::ScreenUnavailable>()) {
          failure = std::string("the host cannot stream its screen (") +
                    (unavailable->reason == ScreenUnavailableReason::permission
                         ? "no permission"
                         : "capture or encoder failed") +
                    ")";
        } else if (const auto* shape = message.as<ServerMessage::CursorShape>()) {
          // The image itself would flood the terminal: its size stands for it.
          char line[200];
          // The shape holds nothing but numbers, so the line is built by hand and needs no
          // escaping. The image is reported by its size in bytes.
          std::snprintf(line, sizeof line,
                        "{\"cursorShape\":{\"pngBytes\":%zu,\"width\":%.6g,\"height\":%.6g,"
                        "\"hotSpotX\":%.6g,\"hotSpotY\":%.6g}}",
                        shape->shape.png.size(), shape->shape.width, shape->shape.height,
                        shape->shape.hotSpotX, shape->shape.hotSpotY);
          terminal_.out << line << std::endl;
        } else if (message.as<ServerMessage::Welcome>() || message.as<ServerMessage::Apps>()) {
          // What every connection gets: beside the point of a recording.
        } else if (auto text = encode(message)) {
          terminal_.out << escapeControlsInJson(*text) << std::endl;
        }
      } else if (const auto* closed = std::get_if<ClientConnection::Closed>(&*event)) {
        failure =
            (closed->error ? closed->error : make_error_code(ClientError::closedByHost)).message();
      }
    }
    // Sent on every way out of the loop, whether by deadline, interruption or failure.
    client.send(ClientMessage::StopScreen{});
    const ScreenRecorder::Summary& summary = recorder.summary();
    // Time from the first packet to the last, not from the request, so the host's start-up does
    // not lower the rate. It is 0 with no packet or a single one.
    const double seconds =
        firstPacket ? std::chrono::duration<double>(lastPacket - *firstPacket).count() : 0.0;
    char line[200];
    // n frames span n - 1 gaps: 61 frames over 2 seconds give 60 / 2 = 30.0 per second. The test
    // for seconds above 0 avoids a division by zero.
    std::snprintf(line, sizeof line,
                  "%lld frames (%lld key frames), %lld bytes, %.1f frames per second",
                  static_cast<long long>(summary.frames), static_cast<long long>(summary.keyframes),
                  static_cast<long long>(summary.bytes),
                  seconds > 0 ? static_cast<double>(summary.frames - 1) / seconds : 0.0);
    terminal_.out << line << std::endl;
    // The failure reported by the host or the connection comes first, as it is the likelier reason
    // for a poor recording.
    if (!failure.empty()) return failWith(failure);
    // Written data may still sit in the stream's buffer, so a full disk can show up as late as
    // here. The stream also stays failed after an earlier write error, which this catches too.
    if (!file.flush()) return failWith("cannot write " + inv_.outFile);
    return 0;
  }

  // Sends the message, then a ping: its pong shows that the host has read the message
  // before this side closes. Prints what else the host sends meanwhile.
  Status sendMessage(RemoteClient& client) {
    // Raw text goes out as its bytes without passing through a ClientMessage; the command line
    // fills either this or message.
    if (inv_.rawText) {
      client.sendPlaintext(Bytes(inv_.rawText->begin(), inv_.rawText->end()));
    } else if (inv_.message) {
      client.send(*inv_.message);
    }
    // Must follow the message, because the pong proves something about what was sent before the
    // ping.
    client.send(ClientMessage::Ping{});
    bool pongSeen = false;
    // The wait is given as the duration and no count is set, so printing lasts for the wait and,
    // if need be, until the pong.
    return printMessages(client, secondsToDuration(inv_.wait), std::nullopt, &pongSeen);
  }

  // Measures the rounds one after another, each with the full timeout of its own. An interruption
  // ends the run as a success without an average.
  Status ping(RemoteClient& client) {
    const std::int64_t rounds = inv_.count.value_or(1);
    double total = 0;
    for (std::int64_t i = 0; i < rounds; ++i) {
      const auto start = SteadyClock::now();
      client.send(ClientMessage::Ping{});
      while (true) {
        if (terminal_.interrupted()) return success();
        if (SteadyClock::now() - start > secondsToDuration(inv_.timeout)) {
          return ClientError::timedOut;
        }
        auto event = client.next(step);
        if (!event) continue;
        if (const auto* closed = std::get_if<ClientConnection::Closed>(&*event)) {
          return closed->error ? closed->error : make_error_code(ClientError::closedByHost);
        }
        const auto* received = std::get_if<ClientConnection::Received>(&*event);
        // Other messages that arrive during a round are dropped without being printed, and the
        // wait goes on with the same start time.
        if (received && received->message.as<ServerMessage::Pong>()) break;
      }
      const double ms =
          std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
      total += ms;
      char line[64];
      std::snprintf(line, sizeof line, "%.3f ms", ms);
      terminal_.out << "pong from \u201C" << macName_ << "\u201D: " << line << std::endl;
    }
    // One round trip is its own average. Three of 4, 5 and 6 ms print 5.000 ms.
    if (rounds > 1) {
      char line[64];
      std::snprintf(line, sizeof line, "%.3f ms", total / static_cast<double>(rounds));
      terminal_.out << rounds << " round trips, average " << line << std::endl;
    }
    return success();
  }

  // Repeats wait with slices of at most one step until it gives a result, fails for another reason
  // or the time is up. A slice that merely timed out is retried. With 120 ms in all the slices are
  // about 50, 50 and 20 ms, and the last one's result is returned as it is.
  template <class Wait>
  auto waitInterruptibly(RemoteClient& client, RemoteClient::Timeout timeout, Wait wait)
      -> decltype(wait(timeout)) {
    const auto deadline = SteadyClock::now() + timeout;
    while (true) {
      if (terminal_.interrupted()) {
        // Ends the connection here, so the caller has nothing left to do but report the
        // interruption.
        client.close();
        return make_error_code(std::errc::interrupted);
      }
      auto left = deadline - SteadyClock::now();
      auto result = wait(std::min<RemoteClient::Timeout>(left, step));
      // Compares the time left before this slice: if that was no more than a step, the slice
      // covered all of it and its timeout is final.
      if (result || result.error() != ClientError::timedOut || left <= step) return result;
    }
  }

  // A failed connection attempt: a connect error is said as such.
  int failed(RemoteClient& client, std::error_code error) {
    // A system error can also occur after the host was reached, and then "cannot connect" would
    // mislead; so both conditions are needed.
    if (error.category() == std::system_category() && !client.reachedHost()) {
      return failWith("cannot connect to " + endpoint_ + ": " + error.message());
    }
    return failWith(error);
  }
  // Hands over to the text overload, which keeps the escaping, the prefix and the exit code in one
  // place. An interruption gets a short word in place of the system's message, yet still exits
  // with 1.
  int failWith(std::error_code error) {
    return failWith(error == std::errc::interrupted ? "interrupted" : error.message());
  }
  // Texts may quote the host (names, addresses): never raw to the terminal.
  int failWith(const std::string& text) {
    terminal_.err << program << escapeControls(text) << std::endl;
    return 1;
  }

  const RemoteInvocation& inv_;
  RemoteTerminal& terminal_;
  std::string endpoint_;  // what the store knows the host by: "host:port" as reached
  // Set by locate() when the host was found by browsing and gave an identifier; empty after a
  // plain address lookup.
  std::optional<std::string> discoveredID_;
  ClientStore store_;
  // Holds numeric address text and the port, so RemoteClient is given an address that is already
  // resolved.
  TcpEndpoint host_;
  // Filled in two stages: execute() sets the device's ID and name, then pair() or resume() sets
  // the mode before creating the client.
  ClientConnection::Options options_;
  // Already escaped when resume() stores it, so ping() prints it as it is.
  std::string macName_;
};

}  // namespace

std::string formattedCode(const std::string& code) {
  // Splits six characters in two for easier comparison: "123456" becomes "123 456". A code of any
  // other length is returned unchanged.
  if (code.size() != 6) return code;
  return code.substr(0, 3) + " " + code.substr(3);
}

int runRemote(const RemoteInvocation& invocation, RemoteTerminal& terminal) {
  // The Run lives for this one call, so the references it keeps stay valid throughout and nothing
  // carries over to another invocation.
  return Run(invocation, terminal).execute();
}

}  // namespace tapdeck
