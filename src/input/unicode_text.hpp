#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The little Unicode the keyboard logic needs, without a Unicode library: UTF-8 in and out,
// UTF-16 for typed text, user-perceived characters (approximated, see clusterLength), the
// default lowercase mapping and the control characters that are trimmed from key output.
// The tables are Unicode 14.0.
namespace tapdeck::unicode {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// Every byte that does not begin a well-formed sequence (overlong forms, surrogates and
// values past U+10FFFF included) becomes one U+FFFD, so any input decodes.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);
std::u16string toUtf16(std::u32string_view text);

// General category M (Mn, Mc, Me): combining marks, variation selectors among them.
bool isMark(char32_t c);
// General categories Cc and Cf.
bool isControlOrFormat(char32_t c);

// The length in code points of the user-perceived character (extended grapheme cluster)
// that text begins with; 0 for empty text. An approximation of the full rules that keeps
// together: CR LF; a character and the combining marks, variation selectors, emoji
// modifiers, tags and joiners after it; a zero width joiner and the pictograph after it
// (emoji sequences); a pair of regional indicators (flags). Controls stand alone. Not
// covered: Hangul syllable sequences from conjoining jamo, prepended marks, Indic conjuncts.
std::size_t clusterLength(std::u32string_view text);

// The default (full, context-free) lowercase mapping of every code point; invalid UTF-8 is
// replaced as decodeUtf8 does. The final-sigma rule is not applied.
std::string lowercased(std::string_view text);

// text without the Cc and Cf characters at either end.
std::string trimmedControls(std::string_view text);

}  // namespace tapdeck::unicode
