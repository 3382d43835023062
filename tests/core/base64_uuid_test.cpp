/*
 * Checks the base64 codec and the UUID text form, both of which turn bytes into text and back.
 * Encoding has a single accepted spelling, so decoding must refuse every variant, whereas UUID
 * parsing accepts lower case and normalises it on output.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"
#include "core/uuid.hpp"

namespace tapdeck {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded) << plain;
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, bytesOf(plain));
  }
}

TEST(Base64, UsesStandardAlphabet) {
  // In groups of six bits these 24 bits read 62, 63, 62, 63, so the result uses just the two
  // characters in which the URL-safe alphabet differs.
  const Bytes data{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64Encode(data), "+/+/");
  EXPECT_EQ(base64Decode("+/+/"), data);
}

TEST(Base64, RejectsNonStrictForms) {
  // Covers missing or excess padding, whitespace, the URL-safe alphabet and data after padding.
  // "Zh==" and "Zm9=" have set bits in the part that padding leaves unused; ignoring them would
  // give one value several spellings.
  for (const char* text : {"Zg", "Zg=", "Zm8", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm9v YmFy", "-_-_",
                           "Zh==", "Zm9=", "====", "Zg=a", "Z===", "Zm9vYg==="}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

TEST(Uuid, CanonicalUpperCaseTextRoundTrips) {
  const Uuid uuid = Uuid::random();
  const std::string text = uuid.text();
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])) ||
                  (text[i] >= 'A' && text[i] <= 'F'))
          << text;
    }
  }
  EXPECT_EQ(text[14], '4');  // version 4
  EXPECT_EQ(Uuid::parse(text), uuid);
  EXPECT_NE(Uuid::random(), uuid);
}

TEST(Uuid, ParseRejectsMalformedText) {
  for (const char* text :
       {"", "00000000-0000-0000-0000-00000000000", "00000000000000000000000000000000",
        "0000000G-0000-0000-0000-000000000000", "00000000-0000-0000-0000_000000000000"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
  // The version digit here is 1, so parsing is not limited to the version 4 that random produces.
  auto lower = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
}

}  // namespace
}  // namespace tapdeck
