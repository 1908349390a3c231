// The content classifier: one of nine category words for a clipboard text.
#pragma once

#include <string_view>

namespace classify {

// "url", "email", "ip", "color", "number", "phone", "equation", "code" or "text".
const char* classify(std::string_view text);
// Whether the text holds one of the code markers, as case-sensitive substrings; the text is not trimmed.
bool looks_like_code(std::string_view text);

}  // namespace classify
