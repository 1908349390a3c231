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
  // A long input gets its room at once: growing a string of megabytes step by step holds the old and the new buffer
  // at each step.
  if (bytes.size() >= 4096) {
    size_t encoded = bytes.size();
    for (char ch : bytes)
      if (in_encode_set(static_cast<uint8_t>(ch), set) && !(space_as_plus && ch == ' ')) encoded += 2;
    out.reserve(out.size() + encoded);
  }
  // Runs of bytes that stay as they are go in whole.
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (!in_encode_set(byte, set) && !(space_as_plus && byte == ' ')) continue;
    out.append(bytes.substr(run, i - run));
    run = i + 1;
    if (space_as_plus && byte == ' ') {
      out += '+';
    } else {
      const char encoded[3] = {'%', HEX[byte >> 4], HEX[byte & 0xF]};
      out.append(encoded, 3);
    }
  }
  out.append(bytes.substr(run));
}

void percent_decode_into(std::string& out, std::string_view bytes, bool plus_as_space) {
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '+' && plus_as_space) {
      out.append(bytes.substr(run, i - run));
      out += ' ';
      run = i + 1;
    } else if (c == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 && hex_value(bytes[i + 2]) >= 0) {
      out.append(bytes.substr(run, i - run));
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
      run = i + 1;
    }
  }
  out.append(bytes.substr(run));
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
