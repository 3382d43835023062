/*
 * Checks that a result holding a value tests true and has no error, while one holding an error
 * tests false.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/result.hpp"

namespace tapdeck {
namespace {

TEST(Result, CarriesValueOrError) {
  Result<std::string> good(std::string("value"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "value");
  EXPECT_FALSE(good.error());

  Result<std::string> bad(std::make_error_code(std::errc::timed_out));
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), std::errc::timed_out);
}

}  // namespace
}  // namespace tapdeck
