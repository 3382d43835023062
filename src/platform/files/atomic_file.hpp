#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tapdeck {

// Creates directory and its missing parents, each 0700 as the XDG rules ask; existing
// directories keep their mode.
Status createDirectories(const std::filesystem::path& directory);

// Creates directory like createDirectories() and gives it exactly mode 0700, narrowing an
// existing one that grants more.
Status ensurePrivateDirectory(const std::filesystem::path& directory);

// Replaces file with content so that a crash leaves either the old or the new file:
// a temporary file in the same directory is written and synced, renamed over file, and the
// directory is synced. The new file has exactly mode. Errors are errno codes.
Status writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                           mode_t mode);

}  // namespace tapdeck
