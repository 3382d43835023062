#pragma once

#include <system_error>

#include "transport/handshake_message.hpp"

namespace tapdeck {

// Why an attempt of the phone-side client ended without the outcome it wanted. Values
// start at 1: an error_code of 0 means success.
enum class ClientError {
  unknownDevice = 1,  // the host refused: it holds no pairing for this device
  versionMismatch,    // the host refused: it speaks another protocol version
  denied,             // the host refused: its user declined, or pairing is turned off there
  protocolError,      // the host refused with the shared enumeration's last case
  closedByHost,       // the host ended the connection
  timedOut,           // nothing decisive arrived in time
  notPaired,          // no pairing is stored for the host asked for
  codesDiffer,        // this side's user said the codes do not match
  malformedMessage,   // the host sent something that does not read as its message
};

const std::error_category& clientErrorCategory();
std::error_code make_error_code(ClientError error);

// The refusal as a client error.
ClientError rejectionError(RejectReason reason);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::ClientError> : std::true_type {};
