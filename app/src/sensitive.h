// The sensitive-content filter: whether a clipboard text looks like a secret and must never be captured.
#pragma once

#include <string_view>

namespace sensitive {

bool is_sensitive(std::string_view text);

}  // namespace sensitive
