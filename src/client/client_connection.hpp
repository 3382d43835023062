#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "core/base64.hpp"
#include "protocol/client_message.hpp"
#include "protocol/screen_packet.hpp"
#include "protocol/server_message.hpp"
#include "transport/client_handshake.hpp"

namespace tapdeck {

class AsioQueue;
class FramedConnection;

// One connection of the phone-side client to a host: TCP, the handshake (pair or resume)
// and, once resumed, the secure channel that carries ClientMessage out and ServerMessage
// and ScreenPacket records in. Everything happens on the given queue, where every event is
// reported in order; the public methods may be called from any thread.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  struct Options {
    std::string address;  // numeric IPv4 or IPv6
    std::uint16_t port = 0;
    std::string deviceID;
    std::string deviceName;
    ClientHandshake::Mode mode = ClientHandshake::Pair{};
  };

  // Pairing: the code to compare with the host's; answer with confirm() when they match.
  struct CodeShown {
    std::string code;  // six digits
  };
  // Resumed: messages may now be sent.
  struct Established {
    std::string macID;
    std::string macName;
  };
  // Paired: keep the secret for macID and resume on a new connection.
  using Paired = ClientHandshake::Paired;
  // The host refused; it closes the connection next.
  using Rejected = ClientHandshake::Rejected;
  struct Received {
    ServerMessage message;
  };
  struct ScreenReceived {
    ScreenPacket packet;
  };
  // Always the last event. error: none when this side closed; ClientError::closedByHost when
  // the host ended the connection, orderly or by a reset; otherwise what went wrong (the
  // connect error, a refused handshake step, an unreadable record). reachedHost tells a
  // connect failure apart.
  struct Closed {
    std::error_code error;
    bool reachedHost = false;
  };

  using Event =
      std::variant<CodeShown, Established, Paired, Rejected, Received, ScreenReceived, Closed>;
  using EventHandler = std::function<void(Event event)>;

  // Nothing happens before start(). queue must outlive the connection.
  static std::shared_ptr<ClientConnection> create(AsioQueue& queue, Options options,
                                                  EventHandler onEvent);

  ClientConnection(AsioQueue& queue, Options options, EventHandler onEvent);  // use create()
  ~ClientConnection();

  void start();
  // The user says the codes match: pairing goes on. Does nothing before CodeShown.
  void confirm();
  // Encoded on the calling thread, sealed and sent on the queue (at once when called there);
  // dropped without a channel.
  void send(const ClientMessage& message);
  // Any plaintext sealed as one record, for peers that test the host's reading.
  void sendPlaintext(Bytes plaintext);
  // Ends the connection; Closed follows with no error unless it had ended already. On the
  // queue itself this happens before close() returns.
  void close();

 private:
  void begin();
  void closeNow();
  void handleFrame(Bytes payload);
  void handleHandshakeFrame(const Bytes& payload);
  void handleRecord(const Bytes& record);
  void carryOut(const std::vector<ClientHandshake::Event>& events);
  void sendSealed(const Bytes& plaintext);
  void fail(std::error_code error);
  void handleClosed(std::error_code error);
  void report(Event event);

  AsioQueue& queue_;
  Options options_;
  EventHandler onEvent_;
  std::unique_ptr<ClientHandshake> handshake_;
  std::shared_ptr<FramedConnection> connection_;
  std::shared_ptr<SecureChannel> channel_;
  std::error_code failure_;  // why this side ended the connection, if it did on an error
  bool reachedHost_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace tapdeck
