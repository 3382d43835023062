#pragma once

#include <filesystem>

namespace tapdeck {

// The README, whose section "When input cannot be posted" says what a desktop lacks for the
// host to post input. An installed program (<prefix>/bin/tapdeck) finds the installed copy,
// <prefix>/share/doc/tapdeck/README.md; a program run from the build tree, or one whose
// copy is missing, the source tree's. Empty when neither exists.
std::filesystem::path inputHelpDocument(const std::filesystem::path& executable);

// Opens that README with the desktop's default handler for its type, through GIO (never a
// shell); a failure, or a missing README, is logged.
void openInputHelp();

}  // namespace tapdeck
