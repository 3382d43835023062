#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tapdeck {

// A text of the host's table (app/host_texts.hpp), looked up in the user's language. The
// table's texts are extracted for translators under the context "texts".
QString translated(std::string_view text);

// A phone's name or an error text as the windows show it: plain text on one line, what
// utf::isDisruptive names (control characters, bidirectional and other format controls)
// replaced, so that a name cannot reorder or break the text around it. Eliding to the space
// at hand is the label's business.
QString displayedName(const std::string& name);

class AppModel;

// The model's status line in the user's language, safe to show as plain text.
QString translatedStatus(const AppModel& model);

}  // namespace tapdeck
