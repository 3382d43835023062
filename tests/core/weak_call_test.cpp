/*
 * Checks callables that bind a target weakly to one of its member functions. Bound arguments come
 * first, those of the call follow, and once the target has gone a call does nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/weak_call.hpp"

namespace tapdeck {
namespace {

struct Target {
  std::vector<std::string> calls;

  void note(const std::string& what, int times) {
    calls.push_back(what + " x" + std::to_string(times));
  }
  void take(std::unique_ptr<std::string> text) { calls.push_back(*text); }
};

TEST(WeakCall, CallsWithBoundThenGivenArgumentsOnlyWhileTheTargetLives) {
  auto target = std::make_shared<Target>();
  // Stored the way callbacks are, as a std::function that runs more than once.
  std::function<void(int)> call = weakCall(target, &Target::note, std::string("tap"));
  // "tap" was bound as the first parameter and the 1 given here becomes the second, which makes
  // "tap x1".
  call(1);
  call(2);
  EXPECT_EQ(target->calls, (std::vector<std::string>{"tap x1", "tap x2"}));

  std::weak_ptr<Target> watch = target;
  target.reset();
  EXPECT_TRUE(watch.expired()) << "the callable does not keep its target alive";
  call(3);  // nothing to call, and nothing happens
}

TEST(WeakCall, ForwardsMoveOnlyArgumentsFromAWeakPointer) {
  auto target = std::make_shared<Target>();
  auto call = weakCall(std::weak_ptr<Target>(target), &Target::take);
  // A unique_ptr cannot be copied, so the argument has to be moved all the way into take.
  call(std::make_unique<std::string>("moved"));
  EXPECT_EQ(target->calls, std::vector<std::string>{"moved"});
}

}  // namespace
}  // namespace tapdeck
