/*
 * Checks that repeated events from one address are logged once at first and then as one count an
 * interval. note() takes an event, and the summary's queue and timer run on a virtual clock, so
 * the tests decide when an interval ends.
 */
#include "server/address_log_summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "support/log_capture.hpp"

namespace tapdeck::testing {
namespace {

constexpr Duration interval = AddressLogSummary::interval;

class AddressLogSummaryTest : public ::testing::Test {
 protected:
  // Matches first lines and count lines alike, so it gives the total written for all addresses.
  int lines() const { return log.linesWith("connection from"); }

  VirtualClock clock;
  ManualQueue queue{clock, "server"};
  LogCapture log{"summary-test"};
  AddressLogSummary summary{queue, "summary-test", "refused: busy"};
};

TEST_F(AddressLogSummaryTest, AnAddressGetsItsFirstLineAndThenOneCountAnInterval) {
  for (int i = 0; i < 100; ++i) summary.note("10.0.0.1");
  for (int i = 0; i < 3; ++i) summary.note("10.0.0.2");
  clock.runUntilIdle();
  EXPECT_EQ(log.linesWith("connection from 10.0.0.1 refused: busy"), 1);
  EXPECT_EQ(log.linesWith("connection from 10.0.0.2 refused: busy"), 1);
  EXPECT_EQ(lines(), 2);

  clock.advance(interval - seconds(1));
  EXPECT_EQ(lines(), 2) << "no count before the interval has passed";
  // This event comes at 59 s and still belongs to the first interval: 99 repeats after the first
  // line and this one make the 100 counted below.
  summary.note("10.0.0.1");
  clock.advance(seconds(1));
  EXPECT_EQ(log.linesWith("connection from 10.0.0.1 refused: busy (100 more in the last 60 s)"), 1);
  EXPECT_EQ(log.linesWith("connection from 10.0.0.2 refused: busy (2 more in the last 60 s)"), 1);
  EXPECT_EQ(lines(), 4);

  // Still going: one more count. Then a quiet interval, with no line, forgets the address:
  // its next event is logged at once, as a first.
  for (int i = 0; i < 7; ++i) summary.note("10.0.0.1");
  clock.advance(interval);
  EXPECT_EQ(log.linesWith("(7 more in the last 60 s)"), 1);
  EXPECT_EQ(lines(), 5);
  clock.advance(interval);
  clock.advance(interval);
  EXPECT_EQ(lines(), 5);
  summary.note("10.0.0.1");
  clock.runUntilIdle();
  EXPECT_EQ(lines(), 6);
  // The counts so far are those of 100, 2 and 7. The last event added a first line and no count.
  EXPECT_EQ(log.linesWith("more in the last"), 3);
}

TEST_F(AddressLogSummaryTest, AddressesPastTheLimitAreCountedTogether) {
  const std::size_t limit = AddressLogSummary::maxAddresses;
  for (std::size_t i = 0; i < limit + 10; ++i) {
    const std::string address = "fd00::" + std::to_string(i);
    // Two events for each address, so an address with its own entry has one left to count after
    // its first line.
    summary.note(address);
    summary.note(address);
  }
  clock.runUntilIdle();
  EXPECT_EQ(lines(), static_cast<int>(limit) + 1);
  EXPECT_EQ(log.linesWith("(and from other addresses, counted together)"), 1);
  clock.advance(interval);
  EXPECT_EQ(log.linesWith("(1 more in the last 60 s)"), static_cast<int>(limit));
  // The ten addresses past the limit share one entry with 20 events: one gave the first line and
  // 19 are counted.
  EXPECT_EQ(log.linesWith("connection from other addresses refused: busy (19 more"), 1);
}

}  // namespace
}  // namespace tapdeck::testing
