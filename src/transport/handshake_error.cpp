/*
 * Gives HandshakeError values a std::error_category, so the codes built by make_error_code in the
 * header carry a category name and readable text.
 */
#include "transport/handshake_error.hpp"

#include <string>

namespace tapdeck {
namespace {

class HandshakeErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "handshake"; }
  std::string message(int value) const override {
    switch (static_cast<HandshakeError>(value)) {
      case HandshakeError::unexpectedMessage:
        return "unexpected handshake message";
      case HandshakeError::badProof:
        return "handshake proof does not verify";
      case HandshakeError::badCommitment:
        return "revealed nonce does not match the commitment";
      case HandshakeError::wrongMac:
        return "the host names itself with another identifier than expected";
      case HandshakeError::nameTooLong:
        return "device name too long";
    }
    // Reached by a value outside the enumeration, such as 0 or 6.
    return "unknown handshake error";
  }
};

}  // namespace

const std::error_category& handshakeErrorCategory() {
  // One instance for the whole program, because error codes compare equal only when their
  // categories are the same object.
  static const HandshakeErrorCategory category;
  return category;
}

}  // namespace tapdeck
