/*
 * Exercises the store of a client's identity and pairings through real files in a temporary
 * directory that the fixture owns. Tests change one store and then load another from the same
 * path, so what they compare has passed through the file and not just through memory. Pairings are
 * kept with the latest used last: storing or marking one moves it to the end, and the choice falls
 * back on that order. The remaining tests cover file modes, writers that overlap, and a damaged
 * file being set aside.
 */
#include "client/client_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "core/uuid.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck {
namespace {

using testing::TemporaryDirectory;

Key256 keyFilledWith(std::uint8_t fill) {
  std::array<std::uint8_t, Key256::size> bytes;
  bytes.fill(fill);
  return Key256(bytes);
}

ClientPairing pairing(const std::string& macID, std::uint8_t fill, const std::string& endpoint) {
  return ClientPairing{macID, "Mac " + macID, keyFilledWith(fill), endpoint};
}

// Keeps only the permission bits, with setuid, setgid and sticky among them. A failed stat gives
// 0, which equals neither 0600 nor 0700, so a missing file fails the comparisons.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

class ClientStoreTest : public ::testing::Test {
 protected:
  // Sits one level below the temporary directory, so the store's first load has to create the
  // parent as well, and its mode can be checked.
  std::filesystem::path file() const { return directory_.path() / "remote" / "pairings.json"; }

  // Each call builds a store of its own, which shares nothing with earlier ones but the file.
  // EXPECT is used because ASSERT returns without a value and so compiles only in functions
  // returning void.
  ClientStore loaded() {
    ClientStore store(file());
    EXPECT_TRUE(store.load().ok());
    return store;
  }

  std::vector<std::string> namesInDirectory() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
      if (entry.path().extension() == ".lock") continue;  // what writers lock, always there
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets callers compare whole lists and index
    // into them.
    std::sort(names.begin(), names.end());
    return names;
  }

  // GoogleTest builds a new fixture for each test, so no test sees another's files.
  TemporaryDirectory directory_{"tapdeck-client"};
};

TEST_F(ClientStoreTest, CreatesOneIdentityInOwnerOnlyFileAndKeepsIt) {
  const std::string first = loaded().deviceID();
  EXPECT_TRUE(Uuid::parse(first).has_value()) << first;
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);

  // Nothing was stored explicitly, so an equal identifier here means that load itself saved the
  // identity it made up.
  EXPECT_EQ(loaded().deviceID(), first);
  ClientStore other(directory_.path() / "other" / "pairings.json");
  ASSERT_TRUE(other.load().ok());
  EXPECT_NE(other.deviceID(), first);
}

TEST_F(ClientStoreTest, PairingsSurviveReloadAndReplaceByMac) {
  {
    // This scope ends the writing store before the file is read again, so only saved state can
    // reach the checks below.
    ClientStore store = loaded();
    ASSERT_TRUE(store.store(pairing("A", 0x11, "127.0.0.1:5000")).ok());
    ASSERT_TRUE(store.store(pairing("B", 0x22, "127.0.0.1:6000")).ok());
    ASSERT_TRUE(store.store(pairing("A", 0x33, "127.0.0.1:7000")).ok());  // paired again
  }
  ClientStore store = loaded();
  // Three stores leave two entries. The second pairing with A replaces the first one and goes
  // behind B, which turns A, B into B, A.
  ASSERT_EQ(store.pairings().size(), 2u);
  EXPECT_EQ(store.pairings()[0].macID, "B");
  EXPECT_TRUE(store.pairings()[0].secret == keyFilledWith(0x22));
  EXPECT_EQ(store.pairings()[1].macID, "A");
  EXPECT_EQ(store.pairings()[1].macName, "Mac A");
  EXPECT_TRUE(store.pairings()[1].secret == keyFilledWith(0x33));
  EXPECT_EQ(store.pairings()[1].endpoint, "127.0.0.1:7000");
  // Written by renaming a finished temporary file: nothing else is left beside it.
  EXPECT_EQ(namesInDirectory(), std::vector<std::string>{"pairings.json"});
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(ClientStoreTest, RunsPairingAtTheSameMomentKeepEveryPairingAndOneIdentity) {
  // Two runs that read the file before either wrote: the later must not write back its view.
  ClientStore first = loaded();
  ClientStore second = loaded();
  ASSERT_TRUE(first.store(pairing("A", 0x11, "127.0.0.1:5000")).ok());
  ASSERT_TRUE(second.store(pairing("B", 0x22, "127.0.0.1:6000")).ok());
  // This store loaded before B was written, yet its update must keep B. It also moves A to the
  // end, so the file's order becomes B, A, as checked further down.
  ASSERT_TRUE(first.markUsed("A", "127.0.0.1:7000").ok());

  // Runs starting together on a fresh file (each store has its own open file, which the
  // file's lock treats like another process).
  const auto fresh = directory_.path() / "fresh" / "pairings.json";
  constexpr int runs = 4;
  // Holds every thread until the last of the four has arrived, so that their loads overlap as far
  // as possible.
  std::latch start(runs);
  // Sized before the threads start and never resized while they run. Each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::string> identities(runs);
  std::vector<std::thread> threads;
  for (int run = 0; run < runs; ++run) {
    threads.emplace_back([&, run] {
      ClientStore store(fresh);
      start.arrive_and_wait();
      EXPECT_TRUE(store.load().ok());
      identities[run] = store.deviceID();
      EXPECT_TRUE(store.store(pairing("mac-" + std::to_string(run), 1, "")).ok());
    });
  }
  for (auto& thread : threads) thread.join();

  ClientStore reloaded = loaded();
  std::vector<std::string> macs;
  for (const auto& each : reloaded.pairings()) macs.push_back(each.macID);
  EXPECT_EQ(macs, (std::vector<std::string>{"B", "A"}));

  ClientStore freshStore(fresh);
  ASSERT_TRUE(freshStore.load().ok());
  EXPECT_EQ(freshStore.pairings().size(), std::size_t{runs});
  // Each run reported the identity it saw straight after load. All of them must match the saved
  // one, so a run that loses the race has to adopt the winner's identity.
  for (const auto& identity : identities) EXPECT_EQ(identity, freshStore.deviceID());
}

TEST_F(ClientStoreTest, ChoosesByMacThenAddressThenLatest) {
  ClientStore store = loaded();
  EXPECT_FALSE(store.choose(std::nullopt, "127.0.0.1:5000").has_value());
  ASSERT_TRUE(store.store(pairing("A", 0x11, "127.0.0.1:5000")).ok());
  ASSERT_TRUE(store.store(pairing("B", 0x22, "127.0.0.1:6000")).ok());

  struct Case {
    std::optional<std::string> macID;
    std::string endpoint;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"A", "127.0.0.1:6000", "A"},           // the identifier wins over the address
      {"C", "127.0.0.1:5000", std::nullopt},  // an unknown identifier chooses nothing
      {std::nullopt, "127.0.0.1:5000", "A"},  // last reached there
      {std::nullopt, "127.0.0.1:9999", "B"},  // otherwise the latest
  };
  for (const auto& c : cases) {
    auto chosen = store.choose(c.macID, c.endpoint);
    // Turns the chosen pairing into an optional identifier, so that choosing nothing and choosing
    // the wrong Mac are caught by the same comparison.
    EXPECT_EQ(chosen ? std::optional(chosen->macID) : std::nullopt, c.chosen)
        << c.macID.value_or("-") << " " << c.endpoint;
  }

  // Reaching A at a new address makes it the latest and remembers that address.
  ASSERT_TRUE(store.markUsed("A", "127.0.0.1:9999").ok());
  // No pairing has port 1234, so this falls back to the latest, which is now A instead of B.
  // Loading afresh shows that markUsed saved the change.
  EXPECT_EQ(loaded().choose(std::nullopt, "127.0.0.1:1234")->macID, "A");
  EXPECT_EQ(loaded().choose(std::nullopt, "127.0.0.1:9999")->macID, "A");
}

TEST_F(ClientStoreTest, DamagedFileIsKeptAsideAndANewIdentityStarts) {
  // The 44 characters are 11 groups of three bytes, 33 in all, less one for the padding sign.
  const std::string validSecret = "\"" + std::string(43, 'A') + "=\"";  // 32 zero bytes
  // Each text breaks a different rule: JSON syntax, an object at the top, a device identifier that
  // is present and not empty, a secret of full length ("AAAA" is only three bytes), and a macID in
  // every pairing. One bad pairing condemns the whole file; it is not dropped on its own.
  const std::string damaged[] = {
      "{not json",
      "[]",
      R"({"pairings": []})",
      R"({"deviceID": "", "pairings": []})",
      R"({"deviceID": "X", "pairings": [{"macID": "A", "macName": "A", "secret": "AAAA"}]})",
      R"({"deviceID": "X", "pairings": [{"macName": "A", "secret": )" + validSecret + "}]}",
  };
  // The valid form of the same document, to show that the checks are not too strict.
  {
    std::filesystem::create_directories(file().parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the store reads it.
    std::ofstream(file()) << R"({"deviceID": "X", "pairings": [{"macID": "A", "macName": "A",)"
                          << R"( "secret": )" << validSecret << "}]}";
    ClientStore store = loaded();
    // An identifier read from a file need not be a UUID. That is why parsing as one, in the loop
    // below, tells a new identity from the "X" in the damaged texts.
    EXPECT_EQ(store.deviceID(), "X");
    ASSERT_EQ(store.pairings().size(), 1u);
    EXPECT_TRUE(store.pairings()[0].secret == Key256());
  }
  for (const std::string& content : damaged) {
    // Removes the copy set aside in the previous round, without which the count of two files below
    // would not hold.
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << content;

    ClientStore store = loaded();
    EXPECT_TRUE(Uuid::parse(store.deviceID()).has_value()) << content;
    EXPECT_TRUE(store.pairings().empty()) << content;
    const auto names = namesInDirectory();
    ASSERT_EQ(names.size(), 2u) << content;
    EXPECT_EQ(names[0], "pairings.json");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The plain name sorts first because it is itself a prefix of the other.
    EXPECT_EQ(names[1].rfind("pairings.json.corrupt-", 0), 0u) << names[1];
    EXPECT_EQ(contentOf(file().parent_path() / names[1]), content);
  }
}

}  // namespace
}  // namespace tapdeck
