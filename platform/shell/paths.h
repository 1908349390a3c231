// Per-user directories, derived from the application identifier after the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace shell::detail {

// $XDG_DATA_HOME (or $HOME/.local/share) joined with the identifier. Relative values of either variable are
// ignored, as the base-directory rules ask; null stands for an unset variable.
qs::Result<std::filesystem::path> app_data_dir(std::string_view identifier, const char* xdg_data_home,
                                               const char* home);

}  // namespace shell::detail
