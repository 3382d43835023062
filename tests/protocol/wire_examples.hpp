#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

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

// An enumeration case beside the raw text the protocol fixes for it.
template <class E>
struct WireName {
  E value;
  std::string_view text;
};

// The table lists every case of E in declaration order; each case writes exactly its text and
// the text reads back as the case.
template <class E, std::size_t N>
void expectWireNames(const WireName<E> (&names)[N]) {
  EXPECT_EQ(N, Coding<E>::shape.cases.size()) << "every case needs a row";
  for (std::size_t i = 0; i < N; ++i) {
    const auto& [value, text] = names[i];
    const std::string quoted = "\"" + std::string(text) + "\"";
    EXPECT_EQ(static_cast<std::size_t>(value), i) << quoted;
    EXPECT_EQ(encode(value).value(), quoted);
    const auto back = decode<E>(quoted);
    ASSERT_TRUE(back) << quoted;
    EXPECT_EQ(*back, value) << quoted;
  }
}

}  // namespace tapdeck::testing
