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
class SerialQueue;
class Transport;

// One connection of the phone-side client to a host, over any byte stream (TCP, or an
// in-memory pair in tests): the handshake (pair or resume) and, once resumed, the secure
// channel that carries ClientMessage out and ServerMessage and ScreenPacket records in.
//
// Everything happens on the given queue, the transport's own. Every event is reported there,
// in order, always later, never inside the call that caused it; the public methods may be
// called from any thread (on the queue, sends and close() act at once). The owner holds the
// connection strongly and the transport's callbacks hold it weakly: releasing it ends its
// reports. The queue must outlive the connection.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  struct Options {
    std::string deviceID;
    std::string deviceName;
    ClientHandshake::Mode mode = ClientHandshake::Pair{};

    // Seams for tests of the host's side, which a phone leaves empty. Both run on the queue.
    // Sees each handshake message before it is sent and may change it (a wrong proof, another
    // version); false holds it back, so the handshake stalls there.
    std::function<bool(HandshakeMessage& message)> beforeHandshakeSend = {};
    // Sees each frame from the host as it arrives, before it is read.
    std::function<void(const Bytes& frame)> onFrameReceived = {};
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
  // connect failure apart. transportError is what the byte stream itself ended with (none
  // for an orderly end or this side's close), the reset that closedByHost may stand for.
  struct Closed {
    std::error_code error;
    bool reachedHost = false;
    std::error_code transportError;
  };

  using Event =
      std::variant<CodeShown, Established, Paired, Rejected, Received, ScreenReceived, Closed>;
  using EventHandler = std::function<void(Event event)>;

  // transport: not started yet, bound to queue. Nothing happens before start().
  static std::shared_ptr<ClientConnection> create(SerialQueue& queue,
                                                  std::shared_ptr<Transport> transport,
                                                  Options options, EventHandler onEvent);

  ClientConnection(SerialQueue& queue, std::shared_ptr<Transport> transport, Options options,
                   EventHandler onEvent);  // use create()
  ~ClientConnection();

  // Starts the transport; the hello goes out once it is ready.
  void start();
  // The user says the codes match: pairing goes on. Does nothing before CodeShown.
  void confirm();
  // Encoded on the calling thread, sealed and sent on the queue (at once when called there);
  // dropped without a channel.
  void send(const ClientMessage& message);
  // Any plaintext sealed as one record, for peers that test the host's reading.
  void sendPlaintext(Bytes plaintext);
  // Any payload as one frame, neither sealed nor checked, at any stage of the connection:
  // for tests of how the host takes what no phone sends.
  void sendFrame(Bytes payload);
  // Ends the connection; Closed follows with no error unless it had ended already. On the
  // queue itself the connection ends before close() returns, and Closed comes later.
  void close();

 private:
  void begin();
  void closeNow();
  void handleReady();
  void handleFrame(Bytes payload);
  void handleHandshakeFrame(const Bytes& payload);
  void handleRecord(const Bytes& record);
  void carryOut(const std::vector<ClientHandshake::Event>& events);
  void sendHandshake(HandshakeMessage message);
  void sendSealed(const Bytes& plaintext);
  // Runs work on the queue: at once when called there, else posted.
  void onQueue(std::function<void(ClientConnection& self)> work);
  void fail(std::error_code error);
  void handleClosed(std::error_code error);
  void report(Event event);

  SerialQueue& queue_;
  std::shared_ptr<Transport> transport_;  // handed to connection_ by begin()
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

// Where a host listens.
struct TcpEndpoint {
  std::string address;  // numeric IPv4 or IPv6
  std::uint16_t port = 0;
};

// The phone's usual connection: TCP to endpoint, on an AsioQueue. A malformed address or a
// refused connect ends in Closed with that error and reachedHost false.
std::shared_ptr<ClientConnection> makeTcpClientConnection(AsioQueue& queue, TcpEndpoint endpoint,
                                                          ClientConnection::Options options,
                                                          ClientConnection::EventHandler onEvent);

}  // namespace tapdeck
