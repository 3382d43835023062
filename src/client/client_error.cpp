/*
 * Turns the client's failures into standard error codes: an enumerator is paired with one shared
 * category, whose message supplies the text for the user. A refusal arriving as a RejectReason is
 * first mapped onto the client's own enumeration, so callers handle refusals, timeouts and closed
 * connections as one error type.
 */
#include "client/client_error.hpp"

#include <string>

namespace tapdeck {
namespace {

class ClientErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "client"; }
  std::string message(int value) const override {
    switch (static_cast<ClientError>(value)) {
      case ClientError::unknownDevice:
        return "rejected by the host: unknownDevice (this device is not paired with it)";
      case ClientError::versionMismatch:
        return "rejected by the host: versionMismatch (it speaks another protocol version)";
      case ClientError::denied:
        return "rejected by the host: denied (its user declined, or pairing is turned off)";
      case ClientError::protocolError:
        return "rejected by the host: protocolError";
      case ClientError::closedByHost:
        return "connection closed by the host";
      case ClientError::timedOut:
        return "timed out waiting for the host";
      case ClientError::notPaired:
        return "not paired with this host: run `tapdeck-remote pair` first";
      case ClientError::codesDiffer:
        return "the codes do not match: pairing cancelled";
      case ClientError::malformedMessage:
        return "the host sent a message that cannot be read";
    }
    // Reached when the number matches no enumerator, which an error_code can carry since it holds
    // a plain int.
    return "unknown client error";
  }
};

}  // namespace

// Categories compare by address, so codes are equal only if they refer to this same object; the
// local static gives one, built on first use.
const std::error_category& clientErrorCategory() {
  static const ClientErrorCategory category;
  return category;
}

std::error_code make_error_code(ClientError error) {
  return {static_cast<int>(error), clientErrorCategory()};
}

ClientError rejectionError(RejectReason reason) {
  switch (reason) {
    case RejectReason::unknownDevice:
      return ClientError::unknownDevice;
    case RejectReason::versionMismatch:
      return ClientError::versionMismatch;
    case RejectReason::denied:
      return ClientError::denied;
    // Leaves the switch to share the return below with any value outside the enumeration.
    case RejectReason::protocolError:
      break;
  }
  return ClientError::protocolError;
}

}  // namespace tapdeck
