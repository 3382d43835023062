#include "app/host_texts.hpp"

namespace tapdeck::texts {

std::string_view accessibilityNotice(InputAccessProblem problem) {
  switch (problem) {
    case InputAccessProblem::noInputExtension:
      return "Tapdeck can’t move the pointer or type on your computer: its X server offers no "
             "XTEST extension.";
    case InputAccessProblem::waylandSession:
      return "Tapdeck can’t move the pointer or type on your computer: it runs a Wayland "
             "session. Log in to an X11 session instead.";
    case InputAccessProblem::noDisplayServer:
      return "Tapdeck can’t move the pointer or type on your computer: no X server answers.";
  }
  return "Tapdeck can’t move the pointer or type on your computer.";
}

std::string_view accessibilityCardDetail(InputAccessProblem problem) {
  switch (problem) {
    case InputAccessProblem::noInputExtension:
      return "This X server offers no XTEST extension, which Tapdeck needs to move the pointer, "
             "click and type for your iPhone.";
    case InputAccessProblem::waylandSession:
      return "This is a Wayland session: Tapdeck can move the pointer, click and type for your "
             "iPhone only in an X11 session.";
    case InputAccessProblem::noDisplayServer:
      return "No X server answers, so Tapdeck cannot move the pointer, click or type for your "
             "iPhone.";
  }
  return "Tapdeck cannot move the pointer, click or type for your iPhone here.";
}

std::string pairingMessage(const std::string& deviceName) {
  return "Allow \u201C" + deviceName + "\u201D to control this computer?";
}

std::string listenerFailure(const std::string& error) {
  return "Your iPhone can’t find this computer. (" + error + ")";
}

}  // namespace tapdeck::texts
