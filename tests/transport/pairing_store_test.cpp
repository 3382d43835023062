/*
 * Exercises PairingStore over fake secret storage and fake defaults, with a clock moved by hand.
 * Adding a phone puts its key in the secret storage and an entry in a JSON list in the defaults,
 * so the tests look at both places as well as at what the store answers. Failures are switched on
 * in the fake secret storage to check that the list keeps to what that storage really holds.
 */
#include "transport/pairing_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/uuid.hpp"
#include "platform/fake/fake_platform.hpp"

namespace tapdeck {
namespace {

// Calendar time that the test moves by hand, so that pairing dates differ.
class SteppedClock final : public Clock {
 public:
  // Derived from the same field as the calendar time, so one step() moves both.
  TimePoint now() const override { return TimePoint(wall_.time_since_epoch()); }
  WallTime wallNow() const override { return wall_; }
  void step(std::chrono::seconds by) { wall_ += by; }

 private:
  // The first add() steps 60 s before storing, so the first pairing is dated 1,800,000,060.
  WallTime wall_ = WallTime(std::chrono::seconds(1'800'000'000));
};

Key256 keyFilledWith(std::uint8_t byte) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(byte);
  return Key256(bytes);
}

// The store is built from the fakes and the clock, so it must remain the last member.
class PairingStoreTest : public ::testing::Test {
 protected:
  void add(const std::string& id, const std::string& name, std::uint8_t keyByte) {
    // Stepping before each add keeps any two pairing dates apart, which makes the newest-first
    // order definite.
    clock.step(std::chrono::seconds(60));
    (void)store.add(keyFilledWith(keyByte), id, name);  // a failure shows in the stores
  }

  FakePlatform fake = makeFakePlatform();
  SteppedClock clock;
  PairingStore store{*fake.platform.secrets, *fake.platform.defaults, clock};
};

TEST_F(PairingStoreTest, KeepsSecretAsLabelledItemAndListsNewestFirst) {
  add("phone-a", "Ann's phone", 1);
  add("phone-b", "Bob's phone", 2);

  EXPECT_EQ(store.secret("phone-a"), keyFilledWith(1));
  EXPECT_EQ(store.secret("phone-b"), keyFilledWith(2));
  EXPECT_EQ(store.secret("phone-c"), std::nullopt);

  const auto items = fake.secrets->items();
  // Read from the fake and not through the store, to see the service, account, label and raw bytes
  // really written. The items come in the order added, unlike the peers below.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].service, "com.Quorvane.tapdeck.devices");
  EXPECT_EQ(items[0].account, "phone-a");
  EXPECT_EQ(items[0].label, "Tapdeck pairing: Ann's phone");
  EXPECT_EQ(items[0].data, Bytes(32, 1));

  const auto peers = store.peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].id, "phone-b");
  EXPECT_EQ(peers[1].id, "phone-a");
  EXPECT_EQ(peers[1].name, "Ann's phone");
  // Exact equality is fair here: both dates are whole seconds, which a double holds without
  // rounding at this size.
  EXPECT_DOUBLE_EQ(
      peers[0].pairedAt.secondsSinceReferenceDate - peers[1].pairedAt.secondsSinceReferenceDate,
      60.0);
}

TEST_F(PairingStoreTest, StoresListAsJsonUnderPeersKeyWithReferenceDates) {
  add("phone-a", "A", 1);
  const auto data = fake.platform.defaults->dataForKey("com.Quorvane.tapdeck.devices.peers");
  ASSERT_TRUE(data);
  // The whole text is compared, so the member names, their order and a date without fraction are
  // all part of the stored format.
  const std::string text(data->begin(), data->end());
  // 1,800,000,060 s after the Unix epoch is 821,692,860 s after 2001-01-01.
  EXPECT_EQ(text, R"([{"id":"phone-a","name":"A","pairedAt":821692860}])");
}

TEST_F(PairingStoreTest, AddingAgainReplacesSecretAndEntry) {
  add("phone-a", "Old name", 1);
  add("phone-b", "B", 2);
  // Adding a known ID replaces its entry and gives it a new date, so phone-a moves from second
  // place to first while the count stays at two.
  add("phone-a", "New name", 3);

  EXPECT_EQ(store.secret("phone-a"), keyFilledWith(3));
  EXPECT_EQ(fake.secrets->items().size(), 2u);
  const auto peers = store.peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].id, "phone-a");
  EXPECT_EQ(peers[0].name, "New name");
}

TEST_F(PairingStoreTest, RemoveDropsCachedSecretAndEntry) {
  add("phone-a", "A", 1);
  add("phone-b", "B", 2);
  ASSERT_TRUE(store.secret("phone-a"));  // now cached

  EXPECT_TRUE(store.remove("phone-a").ok());
  // Fails if remove() clears the secret storage but forgets the cached copy.
  EXPECT_EQ(store.secret("phone-a"), std::nullopt);
  ASSERT_EQ(store.peers().size(), 1u);
  EXPECT_EQ(store.peers()[0].id, "phone-b");

  // Removing an ID that was never paired counts as success.
  EXPECT_TRUE(store.remove("unknown").ok());  // changes nothing
  EXPECT_EQ(store.peers().size(), 1u);
  EXPECT_TRUE(store.secret("phone-b"));
}

TEST_F(PairingStoreTest, PairingAgainWritesTheSecretInOneStep) {
  add("phone-a", "Old name", 1);
  // A disk that fills up after one more write: a crash or failure between deleting the old
  // secret and adding the new one would leave the phone with none.
  fake.secrets->failWritesAfter(1, std::make_error_code(std::errc::no_space_on_device));
  // Only one write is left. Replacing in place needs just that one, while a delete followed by an
  // add would need two and stop halfway.
  ASSERT_TRUE(store.add(keyFilledWith(3), "phone-a", "New name").ok());
  ASSERT_EQ(fake.secrets->items().size(), 1u);
  EXPECT_EQ(fake.secrets->items()[0].data, Bytes(32, 3));

  // Now full: the pairing before stays whole, in the store and in the list.
  EXPECT_FALSE(store.add(keyFilledWith(5), "phone-a", "Newest name").ok());
  // Looks at the stored items and not at store.secret(), because after a failed add the cache
  // answers with the new key.
  ASSERT_EQ(fake.secrets->items().size(), 1u);
  EXPECT_EQ(fake.secrets->items()[0].data, Bytes(32, 3));
  ASSERT_EQ(store.peers().size(), 1u);
  EXPECT_EQ(store.peers()[0].name, "New name");
}

// The secret has to go before the list entry does. In the other order a failed deletion would hide
// a phone whose secret still works.
TEST_F(PairingStoreTest, PhoneWhoseSecretCannotBeDeletedStaysListed) {
  add("phone-a", "A", 1);
  fake.secrets->setFailure(std::make_error_code(std::errc::read_only_file_system));
  EXPECT_FALSE(store.remove("phone-a").ok());
  ASSERT_EQ(store.peers().size(), 1u);
  EXPECT_EQ(store.peers()[0].id, "phone-a");
  EXPECT_EQ(store.secret("phone-a"), keyFilledWith(1));  // it can still resume

  // With the failure lifted the same call finishes the job, so a failed removal can simply be
  // repeated.
  fake.secrets->setFailure(std::nullopt);
  EXPECT_TRUE(store.remove("phone-a").ok());
  EXPECT_TRUE(store.peers().empty());
  EXPECT_TRUE(fake.secrets->items().empty());
}

TEST_F(PairingStoreTest, SecretsOfAnotherLengthOrFromAFailingStoreAreAbsent) {
  // Written straight into the secret storage, since a Key256 could not carry 31 bytes. The store
  // must treat the item as absent, not pad it or fail.
  ASSERT_TRUE(fake.secrets->add({"com.Quorvane.tapdeck.devices", "short", "x", Bytes(31, 7)}));
  EXPECT_EQ(store.secret("short"), std::nullopt);

  // A failed add still serves the secret for this run from the cache, but the list shows
  // only what the secret store holds.
  fake.secrets->setFailure(std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(store.add(keyFilledWith(9), "phone-a", "A").ok());
  EXPECT_EQ(store.secret("phone-a"), keyFilledWith(9));
  EXPECT_TRUE(store.peers().empty());
  // An ID that is not cached has to be looked up in the failing storage, and the error reads as no
  // secret.
  EXPECT_EQ(store.secret("never-added"), std::nullopt);
}

TEST_F(PairingStoreTest, DamagedListReadsEmptyAndIsKeptAsideOnNextAdd) {
  // Three depths of damage: text that is not JSON, an array whose entry lacks a member, and valid
  // JSON of the wrong shape.
  const std::pair<const char*, const char*> damaged[] = {
      {"not json", "not json"},
      {"entry without pairedAt", R"([{"id":"a","name":"A"}])"},
      {"object instead of array", R"({"id":"a"})"},
  };
  for (const auto& [what, text] : damaged) {
    SCOPED_TRACE(what);
    // Takes the length from the view, so the terminating zero is not stored.
    const Bytes data(text, text + std::string_view(text).size());
    fake.platform.defaults->setData(store.defaultsKey(), data);
    // In the second and third rounds the list was sound a moment ago, so this also shows that
    // peers() reads the defaults afresh.
    EXPECT_TRUE(store.peers().empty());

    add("phone-new", "New", 4);
    ASSERT_EQ(store.peers().size(), 1u);
    EXPECT_EQ(store.peers()[0].id, "phone-new");
    // The damaged bytes are kept unchanged under a second key before the new list replaces them.
    // Each round expects its own bytes, so a later copy overwrites an earlier one.
    EXPECT_EQ(fake.platform.defaults->dataForKey(store.damagedKey()), data);
  }
}

TEST_F(PairingStoreTest, MacIdentifierIsCreatedOnceAsCanonicalUuid) {
  const std::string first = store.macIdentifier();
  // 32 hex digits and four hyphens.
  ASSERT_EQ(first.size(), 36u);
  ASSERT_TRUE(Uuid::parse(first));
  // Parsing and writing it out again must change nothing, which shows that the text was already in
  // canonical form.
  EXPECT_EQ(Uuid::parse(first)->text(), first);  // upper case, canonical
  EXPECT_EQ(store.macIdentifier(), first);
  EXPECT_EQ(fake.platform.defaults->stringForKey("vorel.macID"), first);

  // An identifier already present is returned without being checked or rewritten, and the change
  // is seen at once because it is read from the defaults on each call.
  fake.platform.defaults->setString("vorel.macID", "kept as it is");
  EXPECT_EQ(store.macIdentifier(), "kept as it is");
}

}  // namespace
}  // namespace tapdeck
