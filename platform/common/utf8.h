// UTF-8 by RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qs {

namespace utf8_detail {

// The length of the sequence that starts at p[i] when it is a valid one (`valid` true); otherwise the length of its
// maximal invalid subpart, which counts as one error (`valid` false).
inline size_t sequence(const uint8_t* p, size_t n, size_t i, bool& valid) {
  const uint8_t b = p[i];
  valid = true;
  if (b < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  size_t k = 1;
  while (k < len && i + k < n) {
    const uint8_t next = p[i + k];
    if (next < (k == 1 ? lo : 0x80) || next > (k == 1 ? hi : 0xBF)) break;
    ++k;
  }
  valid = k == len;
  return k;
}

// The length of the valid prefix of s.
inline size_t valid_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    uint64_t eight;
    if (n - i >= 8 && (std::memcpy(&eight, p + i, 8), (eight & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    bool valid;
    size_t len = sequence(p, n, i, valid);
    if (!valid) return i;
    i += len;
  }
  return n;
}

}  // namespace utf8_detail

inline bool is_valid_utf8(std::string_view s) {
  return utf8_detail::valid_prefix(s) == s.size();
}

// s itself when it is valid UTF-8; otherwise a copy in `storage`, each maximal invalid subpart replaced by U+FFFD (as
// the WHATWG Encoding Standard decodes), and a view of that copy.
inline std::string_view valid_utf8(std::string_view s, std::string& storage) {
  size_t i = utf8_detail::valid_prefix(s);
  if (i == s.size()) return s;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // The exact size first, so that a long text is copied into one buffer and not grown step by step.
  size_t size = i;
  for (size_t k = i; k < s.size();) {
    bool valid;
    const size_t len = utf8_detail::sequence(p, s.size(), k, valid);
    size += valid ? len : 3;
    k += len;
  }
  storage.clear();
  storage.reserve(size);
  storage.append(s.substr(0, i));
  while (i < s.size()) {
    bool valid;
    size_t len = utf8_detail::sequence(p, s.size(), i, valid);
    if (valid)
      storage.append(s.substr(i, len));
    else
      storage += "\xEF\xBF\xBD";
    i += len;
  }
  return storage;
}

}  // namespace qs
