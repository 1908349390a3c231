/*
 * Derives the application's per-user data directory from its identifier and from XDG_DATA_HOME and
 * HOME values that the caller passes in.
 */
#include "paths.h"

#include <string>

namespace shell::detail {

qs::Result<std::filesystem::path> app_data_dir(std::string_view identifier, const char* xdg_data_home,
                                               const char* home) {
  // The identifier must be one path component, so "a/b", "." and ".." are refused.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..")
    return qs::fail("invalid application identifier \"" + std::string(identifier) + "\"");
  auto absolute = [](const char* v) { return v && v[0] == '/'; };
  // XDG_DATA_HOME "/d" gives "/d/<identifier>"; failing that, HOME "/h" gives
  // "/h/.local/share/<identifier>".
  if (absolute(xdg_data_home)) return std::filesystem::path(xdg_data_home) / identifier;
  if (absolute(home)) return std::filesystem::path(home) / ".local" / "share" / identifier;
  return qs::fail(std::string("neither XDG_DATA_HOME nor HOME is set to an absolute path"));
}

}  // namespace shell::detail
