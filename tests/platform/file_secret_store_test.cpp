/*
 * Tests a secret store that keeps its items in one JSON file under the XDG data directory. The
 * tests write through one store object and then look at the result through that object, a second
 * one, the raw file or the log. The store is opened by the environment's paths while directory()
 * and file() go by the fixture, so both have to name the same place.
 */
#include "platform/files/file_secret_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "platform/files/xdg_paths.hpp"
#include "platform/xdg_fixture.hpp"

namespace tapdeck {
namespace {

using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::writeFile;

constexpr const char* service = "com.example.devices";

Bytes allByteValues() {
  Bytes bytes;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// Adding, finding and removing, as every secret store does them, are in
// store_contract_test.cpp; here what the file adds: persistence, modes, damaged files.
class FileSecretStoreTest : public testing::XdgTest {
 protected:
  std::filesystem::path directory() const { return dataHome() / "tapdeck"; }
  std::filesystem::path file() const { return directory() / "keychain.json"; }
  std::unique_ptr<FileSecretStore> open() const {
    return std::make_unique<FileSecretStore>(XdgPaths::fromEnvironment().dataHome / "tapdeck" /
                                             "keychain.json");
  }
};

TEST_F(FileSecretStoreTest, ItemsSurviveReopeningAndAreStoredAsBase64) {
  const Bytes secret = allByteValues();
  {
    auto store = open();
    ASSERT_TRUE(store->add({service, "phone-1", "pairing: Phone One", secret}).ok());
    ASSERT_TRUE(store->add({service, "phone-2", "pairing: Phone Two", Bytes(32, 7)}).ok());
    ASSERT_TRUE(store->add({"other.service", "phone-1", "other", Bytes{1}}).ok());
    // Removing an item shows that deletions reach the file too: three items are added, and the
    // document read below holds two.
    ASSERT_TRUE(store->remove(service, "phone-2").ok());
  }
  auto store = open();
  EXPECT_EQ(store->find(service, "phone-1").value(), secret);
  // The account phone-1 exists under two services, so a lookup must match both parts of the key.
  EXPECT_EQ(store->find("other.service", "phone-1").value(), Bytes{1});
  EXPECT_EQ(store->find(service, "phone-2").error(), PlatformError::notFound);

  auto document = nlohmann::json::parse(readFile(file()));
  ASSERT_EQ(document["items"].size(), 2u);
  bool foundPhoneOne = false;
  for (const auto& item : document["items"]) {
    if (item["service"] == service && item["account"] == "phone-1") {
      foundPhoneOne = true;
      EXPECT_EQ(item["label"], "pairing: Phone One");
      EXPECT_EQ(base64Decode(item["data"].get<std::string>()), secret);
    }
  }
  EXPECT_TRUE(foundPhoneOne);
}

TEST_F(FileSecretStoreTest, FileIsOwnerOnlyAndWritesLeaveNoTemporaryFiles) {
  auto store = open();
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(store->add({service, "phone", "label", Bytes(32, 9)}).ok());
    ASSERT_TRUE(store->remove(service, "phone").ok());
  }
  EXPECT_EQ(modeOf(directory()), 0700);
  EXPECT_EQ(modeOf(file()), 0600);
  EXPECT_EQ(modeOf(directory() / "keychain.json.lock"), 0600);  // what writers lock
  // This set can match only if namesIn leaves out the lock file, whose mode was read just above.
  EXPECT_EQ(namesIn(directory()), std::set<std::string>{"keychain.json"});
}

TEST_F(FileSecretStoreTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string valid = R"({"service": "s", "account": "a", "label": "l", "data": "AQ=="})";
  struct Case {
    const char* name;
    std::string content;
  };
  // AQ== decodes to a single byte, 1. A lone Base64 character carries 6 bits, too few for a byte,
  // and the repeated item gives the key of service s and account a twice.
  const Case cases[] = {
      {"truncated", R"({"items": [)" + valid},
      {"missing label", R"({"items": [{"service": "s", "account": "a", "data": "AQ=="}]})"},
      {"bad Base64", R"({"items": [{"service": "s", "account": "a", "label": "l", "data": "A"}]})"},
      {"same key twice", R"({"items": [)" + valid + "," + valid + "]}"},
      {"no items", R"({"things": []})"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Clears what the previous case left, since the count of names below expects a single file.
    std::filesystem::remove_all(directory());
    writeFile(file(), testCase.content);

    auto store = open();
    EXPECT_EQ(store->find("s", "a").error(), PlatformError::notFound);
    auto names = namesIn(directory());
    // One name means the file was moved, not copied: keychain.json itself is gone until the next
    // write.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->starts_with("keychain.json.corrupt-"));
    EXPECT_EQ(readFile(directory() / *names.begin()), testCase.content);
    EXPECT_NE(logText().find(*names.begin()), std::string::npos);

    ASSERT_TRUE(store->add({"s", "a", "l", Bytes{2}}).ok());
    // A second store object reads the file, so this shows the item was saved and not just held in
    // memory.
    EXPECT_EQ(open()->find("s", "a").value(), Bytes{2});
  }
}

TEST_F(FileSecretStoreTest, FailedWritesAreReportedAndUndone) {
  auto store = open();
  ASSERT_TRUE(store->add({service, "kept", "label", Bytes(32, 3)}).ok());
  // Something that is not a directory where the store's directory belongs.
  std::filesystem::remove_all(directory());
  writeFile(directory(), "");

  EXPECT_FALSE(store->add({service, "new", "label", Bytes(32, 4)}).ok());
  EXPECT_EQ(store->find(service, "new").error(), PlatformError::notFound);
  EXPECT_FALSE(store->remove(service, "kept").ok());
  EXPECT_FALSE(store->replace({service, "kept", "label", Bytes(32, 5)}).ok());
  // The file went with the directory, so the old value can only come from memory, which the failed
  // remove and replace must have left as it was.
  EXPECT_EQ(store->find(service, "kept").value(), Bytes(32, 3));
}

TEST_F(FileSecretStoreTest, SecretsNeverReachTheLog) {
  const Bytes secret(32, 0x5a);
  const std::string encoded = base64Encode(secret);
  std::filesystem::create_directories(directory());
  // A damaged file that holds a secret: the loss is logged, its content is not.
  writeFile(file(), R"({"items": [{"service": "s", "account": "a", "label": "l", "data": ")" +
                        encoded + "\"}");
  // The content written above stops before its closing bracket and brace, so parsing fails
  // although the encoded secret is there in full.
  auto store = open();
  EXPECT_EQ(store->find("s", "a").error(), PlatformError::notFound);
  EXPECT_NE(logText().find("keychain.json.corrupt-"), std::string::npos);
  EXPECT_EQ(logText().find(encoded), std::string::npos) << logText();
}

}  // namespace
}  // namespace tapdeck
