/*
 * Checks that a fake advertiser hands queued failure and name reports to the handlers only while
 * the publication they were raised for still stands. Reports wait in a ManualQueue, so the test
 * can replace, withdraw or destroy the publication before running them.
 */
#include "platform/fake/fake_service_advertiser.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"

namespace tapdeck {
namespace {

// Server tests drive failures through the fake; a report that outlives its publication
// would show them a failure that the real backend never delivers.
TEST(FakeServiceAdvertiserTest, ReportsReachOnlyTheCurrentPublication) {
  VirtualClock clock;
  ManualQueue queue(clock);
  std::vector<std::string> failures;
  std::vector<std::string> established;
  // The handlers hold references to the two vectors, which therefore have to outlive every run of
  // the queue.
  const ServiceAdvertiser::Handlers handlers{
      [&](const std::string& text) { failures.push_back(text); },
      [&](const std::string& name) { established.push_back(name); }};
  const ServiceDescription desk{"Desk", "_example._tcp", 4000, {{"id", "A"}, {"v", "2"}}, false};
  ServiceDescription den = desk;
  den.name = "Den";

  auto advertiser = std::make_unique<FakeServiceAdvertiser>();
  EXPECT_FALSE(advertiser->current());
  EXPECT_FALSE(advertiser->fail("nothing published"));

  advertiser->publish(desk, queue, handlers);
  EXPECT_EQ(advertiser->current(), desk);
  // True says only that a publication existed to take the report, not that it will be delivered.
  EXPECT_TRUE(advertiser->fail("stale"));
  advertiser->publish(den, queue, handlers);  // replaces before the report runs
  EXPECT_TRUE(advertiser->establish("Den #2"));
  EXPECT_TRUE(advertiser->fail("Daemon not running"));
  queue.runUntilIdle();
  EXPECT_EQ(failures, std::vector<std::string>{"Daemon not running"});
  EXPECT_EQ(established, std::vector<std::string>{"Den #2"});
  EXPECT_EQ(advertiser->current(), den);
  EXPECT_EQ(advertiser->publishCount(), 2u);

  EXPECT_TRUE(advertiser->fail("after withdraw"));
  advertiser->withdraw();
  EXPECT_FALSE(advertiser->current());
  advertiser->publish(desk, queue, handlers);
  // The report is still queued when its advertiser is destroyed, so running it must not touch the
  // freed object.
  EXPECT_TRUE(advertiser->fail("after destruction"));
  advertiser.reset();
  queue.runUntilIdle();
  EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
}  // namespace tapdeck
