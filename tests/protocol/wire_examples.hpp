#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "protocol/coding.hpp"

namespace tapdeck::testing {

// A message beside the exact JSON text the protocol publishes for it.
template <class Message>
struct WireExample {
  Message message;
  std::string text;
};

// Each example encodes to exactly its text, and the text decodes back to the example.
template <class Message>
void expectExactWireForms(std::span<const WireExample<Message>> examples) {
  for (const auto& example : examples) {
    const auto text = encode(example.message);
    ASSERT_TRUE(text) << example.text;
    EXPECT_EQ(*text, example.text);
    const auto back = decode<Message>(example.text);
    ASSERT_TRUE(back) << example.text;
    EXPECT_EQ(*back, example.message) << example.text;
  }
}

}  // namespace tapdeck::testing
