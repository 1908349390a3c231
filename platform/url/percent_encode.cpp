// The percent-encode sets, percent-encoding and percent-decoding, and UTF-8 repair.
#include <array>

#include "url.h"
#include "url_internal.h"
#include "utf8.h"

namespace url::detail {

namespace {

// One bit per set for each byte: bit k set when the byte is in set k.
constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  auto bit = [](EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<int>(s)); };
  // Each set is the one it extends plus a few characters.
  auto extend = [&t, &bit](EncodeSet set, EncodeSet base, std::string_view chars) {
    for (auto& entry : t)
      if (entry & bit(base)) entry |= bit(set);
    for (char ch : chars) t[static_cast<uint8_t>(ch)] |= bit(set);
  };
  for (int b = 0; b < 256; ++b)
    if (b < 0x20 || b > 0x7E) t[b] = bit(EncodeSet::c0_control);
  extend(EncodeSet::fragment, EncodeSet::c0_control, " \"<>`");
  extend(EncodeSet::query, EncodeSet::c0_control, " \"#<>");
  extend(EncodeSet::special_query, EncodeSet::query, "'");
  extend(EncodeSet::path, EncodeSet::query, "?^`{}");
  extend(EncodeSet::userinfo, EncodeSet::path, "/:;=@[\\]^|");
  extend(EncodeSet::component, EncodeSet::userinfo, "$%&+,");
  extend(EncodeSet::form_urlencoded, EncodeSet::component, "!'()~");
  return t;
}

constexpr std::array<uint8_t, 256> TABLE = make_table();
constexpr char HEX[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(uint8_t byte, EncodeSet set) {
  return (TABLE[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_byte(std::string& out, uint8_t byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

void percent_encode(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus) {
  // The size first, then the bytes written in place: one allocation at most, and no call per byte.
  const auto plus = [space_as_plus](uint8_t byte) { return space_as_plus && byte == ' '; };
  size_t encoded = bytes.size();
  for (char ch : bytes) {
    const auto byte = static_cast<uint8_t>(ch);
    if (in_encode_set(byte, set) && !plus(byte)) encoded += 2;
  }
  const size_t start = out.size();
  out.resize(start + encoded);
  char* w = out.data() + start;
  for (char ch : bytes) {
    const auto byte = static_cast<uint8_t>(ch);
    if (plus(byte)) {
      *w++ = '+';
    } else if (in_encode_set(byte, set)) {
      *w++ = '%';
      *w++ = HEX[byte >> 4];
      *w++ = HEX[byte & 0xF];
    } else {
      *w++ = ch;
    }
  }
}

void percent_decode_into(std::string& out, std::string_view bytes, bool plus_as_space) {
  // The size first, then the bytes written in place, as for encoding.
  const size_t n = bytes.size();
  size_t decoded = n;
  for (size_t i = 0; i + 2 < n; ++i) {
    if (bytes[i] == '%' && hex_value(bytes[i + 1]) >= 0 && hex_value(bytes[i + 2]) >= 0) {
      decoded -= 2;
      i += 2;
    }
  }
  const size_t start = out.size();
  out.resize(start + decoded);
  char* w = out.data() + start;
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    int high, low;
    if (c == '+' && plus_as_space) {
      *w++ = ' ';
    } else if (c == '%' && i + 2 < n && (high = hex_value(bytes[i + 1])) >= 0 && (low = hex_value(bytes[i + 2])) >= 0) {
      *w++ = static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      *w++ = c;
    }
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  percent_decode_into(out, bytes, false);
  return out;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string storage;
  return std::string(qs::valid_utf8(bytes, storage));
}

}  // namespace url::detail
