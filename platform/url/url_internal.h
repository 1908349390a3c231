// Pieces of the URL module that its source files share; not part of its interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The percent-encode sets of the standard.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form_urlencoded };

bool in_encode_set(uint8_t byte, EncodeSet set);
// Appends the byte, percent-encoded when it is in the set. The input is UTF-8, so encoding byte by byte is the same
// as UTF-8 percent-encoding code point by code point.
void percent_encode_byte(std::string& out, uint8_t byte, EncodeSet set);
void percent_encode(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus = false);
std::string percent_decode(std::string_view bytes);
// Appends the percent-decoded bytes, with each "+" read as a blank when plus_as_space.
void percent_decode_into(std::string& out, std::string_view bytes, bool plus_as_space);

// UTF-8 decode with replacement (each maximal invalid subpart becomes U+FFFD), then encode again.
std::string utf8_with_replacement(std::string_view bytes);

inline bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The host parser; the result is the host serialised. is_opaque is true for URLs of a non-special scheme.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace url::detail
