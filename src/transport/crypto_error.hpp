#pragma once

#include <system_error>

namespace tapdeck {

// Errors shared by both ends of the secure transport. The order is part of the shared
// enumeration; values start at 1 because an error_code of 0 means success.
enum class VorelCryptoError {
  invalidKey = 1,
  authenticationFailed,
  decryptionFailed,
};

// Failures of the primitives themselves, passed through to the caller unchanged.
enum class CipherError {
  keyAgreementFailed = 1,  // the peer's key is a low-order point: the shared secret is all zero
  counterExhausted,        // every nonce of this direction has been used
  encryptionFailed,
};

const std::error_category& vorelCryptoCategory();
const std::error_category& cipherCategory();

std::error_code make_error_code(VorelCryptoError error);
std::error_code make_error_code(CipherError error);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::VorelCryptoError> : std::true_type {};
template <>
struct std::is_error_code_enum<tapdeck::CipherError> : std::true_type {};
