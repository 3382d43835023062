#pragma once

#include <string>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/platform_error.hpp"

namespace tapdeck {

// One generic-password item: identified by (service, account), described by label.
struct SecretItem {
  std::string service;
  std::string account;
  std::string label;
  Bytes data;
};

// The user's private store of secrets. Item data never appears in logs or error texts.
// Safe to use from any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Fails with PlatformError::duplicateItem when (service, account) is taken.
  virtual Status add(const SecretItem& item) = 0;
  // The item's data; PlatformError::notFound when there is no such item.
  virtual Result<Bytes> find(const std::string& service, const std::string& account) = 0;
  // Adds item, or replaces the item with its (service, account), as one change: on failure
  // the store holds what it held before.
  virtual Status replace(const SecretItem& item) = 0;
  // PlatformError::notFound when there is no such item.
  virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace tapdeck
