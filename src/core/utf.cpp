/*
 * Re-encodes text with shifts and masks, and classifies code points by binary search in a sorted
 * range table. The two converters meet at UTF-32: decodeUtf16 produces the code points that
 * encodeUtf8 turns into bytes. No state is kept, so calls can come in any order and from any
 * thread.
 */
#include "core/utf.hpp"

#include <algorithm>
#include <iterator>

namespace tapdeck::utf {
namespace {

// Generated from the Unicode 14.0 character database: every code point of general
// category Cf, as inclusive ranges in ascending order.
constexpr CodeRange formatRanges[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

bool inRanges(std::span<const CodeRange> ranges, char32_t c) {
  // The search finds the first range that starts after c, so only the range before it can hold c.
  // For 0x0603 it stops at 0x061C, steps back to 0x0600-0x0605 and answers true. A c below the
  // first range has nothing to step back to. This relies on ranges being ascending and disjoint.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                [](char32_t value, const CodeRange& r) { return value < r.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

bool isFormat(char32_t c) { return inRanges(formatRanges, c); }

// The joiners only choose how their neighbours join: emoji sequences and several scripts need
// them, and they move nothing.
constexpr char32_t zeroWidthNonJoiner = 0x200C;
constexpr char32_t zeroWidthJoiner = 0x200D;

bool isDisruptive(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (isFormat(c) && c != zeroWidthNonJoiner && c != zeroWidthJoiner);
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Replacing before the length is chosen keeps surrogates out of the output and guarantees that
    // four bytes are enough.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacementCharacter;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC gives E2 82 AC: the top four bits, then two groups of six.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u32string decodeUtf16(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if ((unit & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the increment consumes the second
      // half.
      out += 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
    } else if ((unit & 0xF800) == 0xD800) {
      // Only the lone surrogate is consumed, so D800 0041 gives U+FFFD and then "A".
      out += replacementCharacter;
    } else {
      out += unit;
    }
  }
  return out;
}

}  // namespace tapdeck::utf
