#pragma once

#include <system_error>

namespace tapdeck {

// Why a framed connection ended on bad input. Values start at 1: an error_code of 0
// means success.
enum class FrameError {
  truncated = 1,  // fewer bytes than announced, without end of stream
  tooLarge,       // a header announcing more than the largest accepted frame
  stalled,        // the peer left too much of what was sent to it unread, for too long
};

const std::error_category& frameErrorCategory();
std::error_code make_error_code(FrameError error);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::FrameError> : std::true_type {};
