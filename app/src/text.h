// Text helpers shared by the modules that look at clipboard texts.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The text without the characters of the Unicode White_Space property at both ends, and nothing else removed.
// Bytes that are not valid UTF-8 count as ordinary characters.
std::string_view trim(std::string_view s);

// Full Unicode lower-case mapping, the same whatever the process's locale. Invalid UTF-8 becomes U+FFFD.
std::string lower(std::string_view s);

}  // namespace text
