#pragma once

#include <span>
#include <string>
#include <string_view>

// Conversions between the Unicode encodings that cross the code's boundaries: UTF-8 in the
// protocol and logs, UTF-16 in typed-text events. Nothing here fails: what is not a
// well-formed code point becomes U+FFFD.
namespace tapdeck::utf {

inline constexpr char32_t replacementCharacter = 0xFFFD;

std::string encodeUtf8(std::u32string_view text);
// Code points of UTF-16 text; a surrogate without its partner becomes U+FFFD.
std::u32string decodeUtf16(std::u16string_view text);

// An inclusive range of code points, as the character tables generated from the Unicode
// database hold them (ascending, disjoint).
struct CodeRange {
  char32_t first;
  char32_t last;
};
bool inRanges(std::span<const CodeRange> ranges, char32_t c);

// General category Cf (Unicode 14.0): the format controls, the bidirectional ones among them.
bool isFormat(char32_t c);

// What a phone's name must not bring into a line of text that others read (a terminal, the
// log, a window): C0, DEL and C1, which break the line or drive a terminal; the format
// controls (bidirectional marks, embeddings, overrides and isolates, zero-width characters,
// the byte-order mark; not the joiners, which emoji and scripts need), which reorder the text
// around them or hide in it; and the line and paragraph separators.
bool isDisruptive(char32_t c);

}  // namespace tapdeck::utf
