// The URL tracking-parameter cleaner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace urlclean {

// The http or https address without its tracking parameters, or nothing when there is no cleaned form.
std::optional<std::string> clean(std::string_view text);
// Whether a decoded query parameter name is a tracking parameter.
bool is_tracking(std::string_view name);

}  // namespace urlclean
