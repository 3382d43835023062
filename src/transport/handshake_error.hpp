#pragma once

#include <system_error>

namespace tapdeck {

// Why a handshake stopped without a reply. The order is part of the shared enumeration;
// values start at 1 because an error_code of 0 means success. The Mac raises only
// unexpectedMessage and badProof; badCommitment and wrongMac are the phone's checks.
enum class HandshakeError {
  unexpectedMessage = 1,  // out of order, repeated, after the end, or of the wrong direction
  badProof,               // a proof that does not verify under the expected secret
  badCommitment,          // the revealed Mac nonce does not match the earlier commitment
  wrongMac,               // a resume attempt reached a Mac with another identifier
  nameTooLong,            // a hello whose device name is longer than the host accepts
};

const std::error_category& handshakeErrorCategory();

inline std::error_code make_error_code(HandshakeError error) {
  return {static_cast<int>(error), handshakeErrorCategory()};
}

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::HandshakeError> : std::true_type {};
