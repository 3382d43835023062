/*
 * Gives the two crypto error enums their std::error_code form. Each make_error_code() pairs the
 * enum's number with its category, and the category turns the number back into text. The enums
 * share numbers, so only the category tells invalidKey from keyAgreementFailed, both 1.
 */
#include "transport/crypto_error.hpp"

#include <string>

namespace tapdeck {
namespace {

class VorelCryptoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vorel-crypto"; }
  std::string message(int value) const override {
    switch (static_cast<VorelCryptoError>(value)) {
      case VorelCryptoError::invalidKey:
        return "invalid public key";
      case VorelCryptoError::authenticationFailed:
        return "authentication failed";
      case VorelCryptoError::decryptionFailed:
        return "decryption failed";
    }
    // Reached by numbers outside the enum, such as 0 or 4, since an error_code can carry any int.
    return "unknown crypto error";
  }
};

class CipherCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "cipher"; }
  std::string message(int value) const override {
    switch (static_cast<CipherError>(value)) {
      case CipherError::keyAgreementFailed:
        return "key agreement failed";
      case CipherError::counterExhausted:
        return "message counter exhausted";
      case CipherError::encryptionFailed:
        return "encryption failed";
    }
    return "unknown cipher error";
  }
};

}  // namespace

const std::error_category& vorelCryptoCategory() {
  // Error categories are compared by address, so every code must refer to this one object. It is
  // created on first use.
  static const VorelCryptoCategory category;
  return category;
}

const std::error_category& cipherCategory() {
  static const CipherCategory category;
  return category;
}

std::error_code make_error_code(VorelCryptoError error) {
  return {static_cast<int>(error), vorelCryptoCategory()};
}

std::error_code make_error_code(CipherError error) {
  return {static_cast<int>(error), cipherCategory()};
}

}  // namespace tapdeck
