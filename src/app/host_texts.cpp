/*
 * Chooses the wording for each reason input cannot be posted, and fills names and errors into the
 * header's patterns. The two choosers return views of string literals, which stay valid for the
 * whole run and need no copy. The fillers return new strings, each built by filledIn from an
 * English pattern.
 */
#include "app/host_texts.hpp"

namespace tapdeck::texts {

std::string_view accessibilityNotice(InputAccessProblem problem) {
  switch (problem) {
    case InputAccessProblem::noInputExtension:
      return TAPDECK_TEXT(
          "texts",
          "Tapdeck can’t move the pointer or type on your computer: its X server offers no "
          "XTEST extension.");
    case InputAccessProblem::waylandSession:
      return TAPDECK_TEXT(
          "texts",
          "Tapdeck can’t move the pointer or type on your computer: it runs a Wayland "
          "session. Log in to an X11 session instead.");
    case InputAccessProblem::noDisplayServer:
      return TAPDECK_TEXT(
          "texts", "Tapdeck can’t move the pointer or type on your computer: no X server answers.");
  }
  // Reached for a value that no case names, so the phone still gets a notice, only without the
  // reason.
  return TAPDECK_TEXT("texts", "Tapdeck can’t move the pointer or type on your computer.");
}

std::string_view accessibilityCardDetail(InputAccessProblem problem) {
  switch (problem) {
    case InputAccessProblem::noInputExtension:
      return TAPDECK_TEXT(
          "texts",
          "This X server offers no XTEST extension, which Tapdeck needs to move the pointer, "
          "click and type for your iPhone.");
    case InputAccessProblem::waylandSession:
      return TAPDECK_TEXT(
          "texts",
          "This is a Wayland session: Tapdeck can move the pointer, click and type for your "
          "iPhone only in an X11 session.");
    case InputAccessProblem::noDisplayServer:
      return TAPDECK_TEXT(
          "texts",
          "No X server answers, so Tapdeck cannot move the pointer, click or type for your "
          "iPhone.");
  }
  return TAPDECK_TEXT("texts",
                      "Tapdeck cannot move the pointer, click or type for your iPhone here.");
}

// Replaces the first "%1" only and does not scan the inserted value: "Connected to %1 devices"
// with "3" gives "Connected to 3 devices", and a phone named "%1" keeps its name.
std::string filledIn(std::string_view pattern, const std::string& value) {
  std::string text(pattern);
  const auto at = text.find("%1");
  // A pattern without the marker comes back unchanged.
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::string pairingMessage(const std::string& deviceName) {
  return filledIn(pairingMessageTemplate, deviceName);
}

std::string listenerFailure(const std::string& error) {
  return filledIn(listenerFailureTemplate, error);
}

}  // namespace tapdeck::texts
