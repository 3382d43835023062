#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_secret_store.hpp"
#include "platform/files/file_user_defaults.hpp"
#include "platform/xdg_fixture.hpp"

// Two programs (here: two stores, each with its own open file, which flock treats like two
// processes) changing one file at the same moment lose nothing: every change re-reads the
// file under its lock.

namespace tapdeck {
namespace {

namespace fs = std::filesystem;

// One kind of file store: a handle that adds the entry named key, and what a fresh handle
// finds of the given keys.
struct SharedStore {
  const char* name;
  std::function<std::function<void(const std::string& key)>(const fs::path& directory)> open;
  std::function<bool(const fs::path& directory, const std::string& key)> holds;
};

const SharedStore stores[] = {
    {"secrets",
     [](const fs::path& directory) {
       auto store = std::make_shared<FileSecretStore>(directory / "keychain.json");
       return [store](const std::string& key) {
         EXPECT_TRUE(store->add({"svc", key, "label", Bytes(32, 1)}).ok()) << key;
       };
     },
     [](const fs::path& directory, const std::string& key) {
       return FileSecretStore(directory / "keychain.json").find("svc", key).ok();
     }},
    {"settings",
     [](const fs::path& directory) {
       auto defaults = std::make_shared<FileUserDefaults>(directory / "defaults.json");
       return [defaults](const std::string& key) {
         defaults->setBool(key, true);
         EXPECT_TRUE(defaults->lastSaveSucceeded()) << key;
       };
     },
     [](const fs::path& directory, const std::string& key) {
       return FileUserDefaults(directory / "defaults.json").boolForKey(key);
     }},
};

class SharedFileTest : public testing::XdgTest {
 protected:
  fs::path directory() const { return dataHome() / "tapdeck"; }
};

TEST_F(SharedFileTest, WritersWithTheirOwnViewOfTheFileLoseNothing) {
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    // Both read the file before either writes: the second must not write back its old view.
    auto first = store.open(directory());
    auto second = store.open(directory());
    first("first-stale");
    second("second-stale");

    // And at the same moment, each with many changes.
    constexpr int writers = 2;
    constexpr int changes = 8;
    std::latch start(writers);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
      threads.emplace_back([&, writer] {
        auto add = store.open(directory());
        start.arrive_and_wait();
        for (int change = 0; change < changes; ++change) {
          add("w" + std::to_string(writer) + "-" + std::to_string(change));
        }
      });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_TRUE(store.holds(directory(), "first-stale"));
    EXPECT_TRUE(store.holds(directory(), "second-stale"));
    for (int writer = 0; writer < writers; ++writer) {
      for (int change = 0; change < changes; ++change) {
        const std::string key = "w" + std::to_string(writer) + "-" + std::to_string(change);
        EXPECT_TRUE(store.holds(directory(), key)) << key;
      }
    }
  }
}

}  // namespace
}  // namespace tapdeck
