#pragma once

#include <string>
#include <string_view>

#include "platform/accessibility_trust.hpp"

// Marks a text for the translators' extraction, always with the context "texts" (lupdate reads
// it as QT_TRANSLATE_NOOP); the windows look it up with translated(). The host without
// windows speaks English.
#define TAPDECK_TEXT(context, text) text

namespace tapdeck {

// Every text of the host that names the computer or a place of its desktop, as a Linux user
// should read it. The notices, the pairing question and the windows all take them from here;
// the README lists each beside its original wording.
namespace texts {

// The computer's name where the system gives none.
inline constexpr std::string_view fallbackComputerName = "Computer";

// Sent to a phone after welcome while input events cannot be posted.
std::string_view accessibilityNotice(InputAccessProblem problem);
inline constexpr std::string_view powerActionsOffNotice =
    TAPDECK_TEXT("texts", "Restart and shut down are turned off in Tapdeck on your computer.");

// "%1" stands for the phone's name.
inline constexpr std::string_view pairingMessageTemplate =
    TAPDECK_TEXT("texts", "Allow “%1” to control this computer?");
std::string pairingMessage(const std::string& deviceName);
inline constexpr std::string_view pairingInformative = TAPDECK_TEXT(
    "texts",
    "Check that your iPhone shows the same code. Only allow iPhones you own: a paired iPhone "
    "can move the pointer, type and open apps on this computer.");

// The status line of the tray icon and the menu window; "%1" stands for the phone's name or
// the number of phones.
inline constexpr std::string_view statusConnectedTo = TAPDECK_TEXT("texts", "Connected to %1");
inline constexpr std::string_view statusConnectedCount =
    TAPDECK_TEXT("texts", "Connected to %1 devices");
inline constexpr std::string_view statusWaiting = TAPDECK_TEXT("texts", "Waiting for your iPhone…");
inline constexpr std::string_view statusNotVisible =
    TAPDECK_TEXT("texts", "Not visible on the network");
inline constexpr std::string_view statusStarting = TAPDECK_TEXT("texts", "Starting…");
// pattern with its "%1" replaced by value.
std::string filledIn(std::string_view pattern, const std::string& value);

// The windows: the listener failure label, the empty paired list, the welcome window.
// "%1" stands for the error.
inline constexpr std::string_view listenerFailureTemplate =
    TAPDECK_TEXT("texts", "Your iPhone can’t find this computer. (%1)");
std::string listenerFailure(const std::string& error);
inline constexpr std::string_view noPairedPhones =
    TAPDECK_TEXT("texts", "Open Tapdeck on your iPhone and choose this computer to pair.");
inline constexpr std::string_view welcomeIntro = TAPDECK_TEXT(
    "texts",
    "Control this computer from your iPhone: trackpad, keyboard, shortcuts, media and more. "
    "Tapdeck lives in the system tray, look for ");
inline constexpr std::string_view welcomePairDetail =
    TAPDECK_TEXT("texts", "Choose this computer in the iPhone app and check the code matches.");
// The permission card's explanation beneath "Accessibility access needed".
std::string_view accessibilityCardDetail(InputAccessProblem problem);

}  // namespace texts
}  // namespace tapdeck
