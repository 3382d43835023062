#include "protocol/server_message.hpp"

namespace tapdeck {

std::string_view ServerMessage::caseName() const { return tapdeck::caseName(*this); }

}  // namespace tapdeck
