/*
 * Runs the same expectations against a fake and a file-backed implementation of two interfaces,
 * UserDefaults and SecretStore. Small policy structs hide how an implementation is built: their
 * static open takes a directory and returns the interface, so the test bodies work through the
 * base type alone. GoogleTest instantiates the fixtures with the policies in the type lists, and a
 * fixture opens its store inside the temporary XDG home that XdgTest prepares. A new
 * implementation joins by adding a policy and listing it; a test that passes for one type and
 * fails for the other shows where the two differ.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_user_defaults.hpp"
#include "platform/files/file_secret_store.hpp"
#include "platform/files/file_user_defaults.hpp"
#include "platform/xdg_fixture.hpp"

// What every settings store and every secret store promises, run against each
// implementation. Behaviour of one implementation alone (the file's modes, damaged files, the
// fake's failure switch) is tested beside that implementation.

namespace tapdeck {
namespace {

namespace fs = std::filesystem;

// The directory is ignored but stays in the signature, because the fixture calls open the same way
// for both policies.
struct FakeDefaults {
  static std::unique_ptr<UserDefaults> open(const fs::path&) {
    return std::make_unique<FakeUserDefaults>();
  }
};
struct FileDefaults {
  static std::unique_ptr<UserDefaults> open(const fs::path& directory) {
    // The file sits one level below the config home, so neither "tapdeck" nor its parent has been
    // made by the fixture when the store is opened.
    return std::make_unique<FileUserDefaults>(directory / "tapdeck" / "defaults.json");
  }
};
struct FakeSecrets {
  static std::unique_ptr<SecretStore> open(const fs::path&) {
    return std::make_unique<FakeSecretStore>();
  }
};
struct FileSecrets {
  static std::unique_ptr<SecretStore> open(const fs::path& directory) {
    return std::make_unique<FileSecretStore>(directory / "tapdeck" / "keychain.json");
  }
};

// Includes zero and bytes that are not valid UTF-8, so a store that treats data as text or stops
// at a zero byte fails the comparison.
Bytes everyByteValue() {
  Bytes bytes;
  // The counter is an int on purpose: a std::uint8_t would wrap from 255 to 0 and the loop would
  // not end.
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

template <class Implementation>
class UserDefaultsContract : public testing::XdgTest {
 protected:
  // Initialised after the XdgTest base, so configHome() already has its directory, and destroyed
  // before it, so the store is gone when the directory is removed. GoogleTest builds a new fixture
  // per test, which gives each test its own store.
  std::unique_ptr<UserDefaults> defaults = Implementation::open(configHome());
};

using DefaultsImplementations = ::testing::Types<FakeDefaults, FileDefaults>;
TYPED_TEST_SUITE(UserDefaultsContract, DefaultsImplementations);

// Writes all values first and reads them afterwards, so a write that disturbs another key also
// shows.
TYPED_TEST(UserDefaultsContract, EveryTypeReadsBackAsStoredUntilReplaced) {
  UserDefaults& d = *this->defaults;
  d.setBool("on", true);
  d.setBool("off", false);
  d.setString("text", "h\u00e9llo \"x\"\n");
  d.setString("empty", "");
  d.setData("bytes", everyByteValue());
  d.setData("none", Bytes{});
  // Comparing with a whole Value checks the stored type as well as the content; a true kept as
  // text or as a number would not match.
  EXPECT_EQ(d.value("on"), UserDefaults::Value(true));
  EXPECT_EQ(d.value("off"), UserDefaults::Value(false));
  EXPECT_EQ(d.stringForKey("text"), "h\u00e9llo \"x\"\n");
  // An empty string and empty data are stored values. They must come back as present and empty,
  // unlike "never-set" below, which has no value at all.
  EXPECT_EQ(d.stringForKey("empty"), "");
  EXPECT_EQ(d.dataForKey("bytes"), everyByteValue());
  EXPECT_EQ(d.dataForKey("none"), Bytes{});
  EXPECT_FALSE(d.value("never-set"));

  // A new value replaces the old one, also with another type.
  d.setString("on", "now text");
  EXPECT_EQ(d.value("on"), UserDefaults::Value(std::string("now text")));
  d.remove("text");
  EXPECT_FALSE(d.value("text"));
  d.remove("never-set");  // nothing to remove is not an error
  EXPECT_FALSE(d.value("never-set"));
}

// Two layers are checked here: stored values on top, registered ones beneath. "name" is not stored
// in this test, so it follows the latest registration, while "allowPairing" gets a stored value
// and loses it again.
TYPED_TEST(UserDefaultsContract, RegisteredDefaultsAnswerOnlyWhileNothingIsStored) {
  UserDefaults& d = *this->defaults;
  d.registerDefaults({{"allowPairing", true}, {"name", std::string("registered")}});
  EXPECT_TRUE(d.boolForKey("allowPairing"));
  EXPECT_EQ(d.stringForKey("name"), "registered");

  d.setBool("allowPairing", false);  // a stored false wins over a registered true
  EXPECT_FALSE(d.boolForKey("allowPairing"));
  // boolForKey also gives false for a missing key, so this line proves that the false was really
  // stored.
  EXPECT_TRUE(d.value("allowPairing").has_value());
  // Registering again, as happens on a later start, must leave the stored false alone.
  d.registerDefaults({{"allowPairing", true}, {"name", std::string("again")}});
  EXPECT_FALSE(d.boolForKey("allowPairing"));
  EXPECT_EQ(d.stringForKey("name"), "again");  // registering replaces registered entries

  d.remove("allowPairing");
  EXPECT_TRUE(d.boolForKey("allowPairing"));  // the registered value shows again
}

// No reader converts: the text "true" is not a true flag. A wrong type gives the same answer as a
// missing key, which is false for booleans and an empty optional for strings and data.
TYPED_TEST(UserDefaultsContract, TypedReadsOfAnotherTypeReadAsAbsent) {
  UserDefaults& d = *this->defaults;
  d.setString("text", "true");
  d.setData("data", Bytes{1, 2});
  d.setBool("flag", true);
  EXPECT_FALSE(d.boolForKey("text"));
  EXPECT_FALSE(d.stringForKey("data"));
  EXPECT_FALSE(d.dataForKey("flag"));
  EXPECT_FALSE(d.boolForKey("missing"));
  EXPECT_FALSE(d.stringForKey("missing"));
  // The failed reads above must not have changed or dropped the stored value.
  EXPECT_EQ(d.dataForKey("data"), (Bytes{1, 2}));
}

template <class Implementation>
class SecretStoreContract : public testing::XdgTest {
 protected:
  std::unique_ptr<SecretStore> store = Implementation::open(dataHome());
};

using SecretImplementations = ::testing::Types<FakeSecrets, FileSecrets>;
TYPED_TEST_SUITE(SecretStoreContract, SecretImplementations);

// The three items share a service or an account in pairs but no two share both, so a store that
// keys by one of them alone would collide.
TYPED_TEST(SecretStoreContract, ItemsAreKeyedByServiceAndAccount) {
  SecretStore& s = *this->store;
  // ASSERT rather than EXPECT, because the value() calls below need the items to be there.
  ASSERT_TRUE(s.add({"svc", "phone-1", "pairing: One", everyByteValue()}).ok());
  ASSERT_TRUE(s.add({"svc", "phone-2", "pairing: Two", Bytes(32, 7)}).ok());
  ASSERT_TRUE(s.add({"other", "phone-1", "other", Bytes{1}}).ok());
  EXPECT_EQ(s.find("svc", "phone-1").value(), everyByteValue());
  EXPECT_EQ(s.find("svc", "phone-2").value(), Bytes(32, 7));
  EXPECT_EQ(s.find("other", "phone-1").value(), Bytes{1});

  ASSERT_TRUE(s.remove("svc", "phone-1").ok());
  EXPECT_EQ(s.find("svc", "phone-1").error(), PlatformError::notFound);
  EXPECT_EQ(s.find("other", "phone-1").value(), Bytes{1});  // the other service keeps its own
  // Adding succeeds here only because remove freed the key; otherwise it would be a duplicate.
  ASSERT_TRUE(s.add({"svc", "phone-1", "again", Bytes{9}}).ok());
  EXPECT_EQ(s.find("svc", "phone-1").value(), Bytes{9});
}

TYPED_TEST(SecretStoreContract, DuplicatesAndMissingItemsAreErrors) {
  SecretStore& s = *this->store;
  ASSERT_TRUE(s.add({"svc", "phone", "first", Bytes(32, 1)}).ok());
  // Label and secret both differ from the first item, so service and account alone decide what
  // counts as a duplicate.
  EXPECT_EQ(s.add({"svc", "phone", "second", Bytes(32, 2)}).error(), PlatformError::duplicateItem);
  EXPECT_EQ(s.find("svc", "phone").value(), Bytes(32, 1));  // the first stays
  EXPECT_EQ(s.find("svc", "unknown").error(), PlatformError::notFound);
  // The account "phone" exists, but under another service, so the lookup must still fail.
  EXPECT_EQ(s.find("unknown", "phone").error(), PlatformError::notFound);
  EXPECT_EQ(s.remove("svc", "unknown").error(), PlatformError::notFound);
  ASSERT_TRUE(s.remove("svc", "phone").ok());
  EXPECT_EQ(s.remove("svc", "phone").error(), PlatformError::notFound);
}

TYPED_TEST(SecretStoreContract, ReplaceAddsOrReplacesOneItem) {
  SecretStore& s = *this->store;
  ASSERT_TRUE(s.replace({"svc", "phone", "first", Bytes(32, 1)}).ok());  // nothing to replace
  // A second item under the same service lets the next replace show that it touches its own item
  // and leaves this one as it was.
  ASSERT_TRUE(s.add({"svc", "other", "other", Bytes{7}}).ok());
  ASSERT_TRUE(s.replace({"svc", "phone", "second", Bytes(32, 2)}).ok());
  EXPECT_EQ(s.find("svc", "phone").value(), Bytes(32, 2));
  EXPECT_EQ(s.find("svc", "other").value(), Bytes{7});
  ASSERT_TRUE(s.remove("svc", "phone").ok());
  EXPECT_EQ(s.remove("svc", "phone").error(), PlatformError::notFound);  // one item, not two
}

}  // namespace
}  // namespace tapdeck
