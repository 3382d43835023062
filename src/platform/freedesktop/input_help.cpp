#include "platform/freedesktop/input_help.hpp"

#include <gio/gio.h>

#include <memory>
#include <system_error>

#include "core/log.hpp"

namespace tapdeck {

std::filesystem::path inputHelpDocument(const std::filesystem::path& executable) {
  std::error_code error;
  const auto installed =
      executable.parent_path().parent_path() / "share" / "doc" / "tapdeck" / "README.md";
  if (!executable.empty() && std::filesystem::is_regular_file(installed, error)) {
    return installed;
  }
#ifdef TAPDECK_SOURCE_README
  const std::filesystem::path source = TAPDECK_SOURCE_README;
  if (std::filesystem::is_regular_file(source, error)) return source;
#endif
  return {};
}

void openInputHelp() {
  auto log = logger("platform");
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto document = inputHelpDocument(error ? std::filesystem::path() : executable);
  if (document.empty()) {
    log->warn(
        "cannot find the README that explains why input cannot be posted; see its section "
        "\"When input cannot be posted\"");
    return;
  }
  GError* failure = nullptr;
  // Without a fragment: GIO refuses "#" in a file URI.
  std::unique_ptr<char, decltype(&g_free)> uri(
      g_filename_to_uri(document.c_str(), nullptr, &failure), &g_free);
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &failure)) {
    log->info("opened {}: its section \"When input cannot be posted\" explains what is missing",
              document.string());
    return;
  }
  log->warn("opening {} failed: {}", document.string(),
            failure != nullptr ? failure->message : "unknown error");
  if (failure != nullptr) g_error_free(failure);
}

}  // namespace tapdeck
