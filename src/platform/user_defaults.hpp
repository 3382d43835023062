#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.hpp"

namespace tapdeck {

// The application's settings: Bool, String and Data values under plain keys.
// Registered defaults answer for keys without a stored value and are kept in memory only;
// an explicitly stored value (even false) always wins. Safe to use from any thread.
class UserDefaults {
 public:
  using Value = std::variant<bool, std::string, Bytes>;
  using Table = std::map<std::string, Value>;

  virtual ~UserDefaults() = default;

  // Adds to (or replaces entries of) the registered defaults; never stored.
  virtual void registerDefaults(const Table& values) = 0;
  // The stored value, else the registered one, else nothing.
  virtual std::optional<Value> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, Value value) = 0;
  void setValue(const std::string& key, const char* text) = delete;  // would become a Bool
  // Removes the stored value; a registered default shows through again.
  virtual void remove(const std::string& key) = 0;

  // Typed reads: absent, or a value of another type, reads as false / nothing.
  bool boolForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<Bytes> dataForKey(const std::string& key) const;

  void setBool(const std::string& key, bool flag) { setValue(key, flag); }
  void setString(const std::string& key, std::string text) { setValue(key, std::move(text)); }
  void setData(const std::string& key, Bytes data) { setValue(key, std::move(data)); }
};

// The two-layer table that every backend shares. Backends that persist override
// storedChanged(), which runs after each change, outside the lock, or (to merge with what
// others wrote) the changes themselves, keeping the table with replaceStoredValues().
class MemoryUserDefaults : public UserDefaults {
 public:
  explicit MemoryUserDefaults(Table stored = {}) : stored_(std::move(stored)) {}

  void registerDefaults(const Table& values) override;
  std::optional<Value> value(const std::string& key) const override;
  void setValue(const std::string& key, Value value) override;
  using UserDefaults::setValue;
  void remove(const std::string& key) override;

  // A copy of the explicitly stored values (registered ones excluded).
  Table storedValues() const;

 protected:
  virtual void storedChanged(const std::string& /*key*/) {}
  // Replaces the stored values without calling storedChanged(), for loading.
  void replaceStoredValues(Table stored);

 private:
  mutable std::mutex mutex_;
  Table registered_;
  Table stored_;
};

}  // namespace tapdeck
