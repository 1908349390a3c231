#include "text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "utf8.h"

namespace text {

namespace {

bool is_white_space(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// White_Space characters take at most three bytes in UTF-8.
constexpr size_t MAX_SPACE_BYTES = 3;

// The length of the White_Space character that starts at p[0], or 0 when another character or an ill-formed
// sequence starts there.
size_t leading_space(const uint8_t* p, size_t available) {
  if (available == 0) return 0;
  const int32_t n = static_cast<int32_t>(std::min(available, MAX_SPACE_BYTES));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, n, c);
  return is_white_space(c) ? static_cast<size_t>(i) : 0;
}

// The length of the White_Space character that ends just before `end`, or 0. A well-formed sequence that ends the
// text is its last character however the bytes before it decode, since no sequence can take a lead byte as a trail.
size_t trailing_space(const uint8_t* end, size_t available) {
  for (size_t k = 1; k <= std::min(available, MAX_SPACE_BYTES); ++k) {
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(end - k, i, static_cast<int32_t>(k), c);
    if (c >= 0 && static_cast<size_t>(i) == k) return is_white_space(c) ? k : 0;
  }
  return 0;
}

// Appends the lower-case form of one piece of at most MAX_LONG_PIECE bytes.
void append_lower(std::string_view s, std::string& result) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<size_t>(len16) + 1);
  u_strFromUTF8WithSub(in.data(), len16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                       &status);
  // The root locale gives the language-neutral mapping (no Turkish dotless i and the like).
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(nullptr, 0, in.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> out(static_cast<size_t>(lower_len) + 1);
  u_strToLower(out.data(), lower_len + 1, in.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, out.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  const size_t start = result.size();
  result.resize(start + static_cast<size_t>(len8));
  u_strToUTF8(result.data() + start, len8, nullptr, out.data(), lower_len, &status);
}

// Long texts are lower-cased piece by piece, so that ICU's 32-bit lengths can never overflow.
constexpr size_t MAX_PIECE = size_t{1} << 20;
// A piece may grow to this when no good cut comes sooner (a long run of capital sigmas, say).
constexpr size_t MAX_LONG_PIECE = 8 * MAX_PIECE;

// Lower-casing looks at the letters around a character (the final sigma) across case-ignorable characters only, so
// a cut after an ASCII character that is neither a letter nor case-ignorable (' . : ^ `) changes nothing.
bool breaks_casing_context(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return false;
  if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') return false;
  return b != '\'' && b != '.' && b != ':' && b != '^' && b != '`';
}

// Whether ICU's decoding starts a new character, or a new ill-formed subpart, at `cut`. Only a lead byte in the four
// bytes before it can start a sequence that reaches past it; stray trail bytes decode one by one.
bool is_unit_boundary(const uint8_t* p, size_t n, size_t cut) {
  for (size_t j = cut; j > 0 && j + 4 > cut; --j) {
    if (U8_IS_TRAIL(p[j - 1])) continue;
    bool valid;
    return j - 1 + qs::utf8_detail::sequence(p, n, j - 1, valid) <= cut;
  }
  return true;
}

// The character of the unit that starts at i, U+FFFD for an ill-formed one.
UChar32 char_at(const uint8_t* p, size_t n, size_t i) {
  bool valid;
  const size_t length = qs::utf8_detail::sequence(p, n, i, valid);
  if (!valid) return 0xFFFD;
  int32_t k = 0;
  UChar32 c;
  U8_NEXT(p + i, k, static_cast<int32_t>(length), c);
  return c;
}

// The character of the unit that ends at `end`, which is a unit boundary.
UChar32 char_before(const uint8_t* p, size_t n, size_t end) {
  for (size_t j = end; j > 0 && j + 4 > end; --j) {
    if (U8_IS_TRAIL(p[j - 1])) continue;
    bool valid;
    return j - 1 + qs::utf8_detail::sequence(p, n, j - 1, valid) == end ? char_at(p, n, j - 1) : 0xFFFD;
  }
  return 0xFFFD;  // a stray trail byte
}

bool is_case_ignorable(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE);
}
// Neither cased nor case-ignorable: the final-sigma look-around stops at it and finds no letter.
bool is_stopper(UChar32 c) {
  return !is_case_ignorable(c) && !u_hasBinaryProperty(c, UCHAR_CASED);
}

// Whether lower-casing the text in two pieces cut at `cut` gives what it gives in one. A capital sigma's form depends
// on the nearest non-ignorable characters on both sides, so no such look-around may cross the cut and reach a
// character that would change it.
bool is_safe_cut(const uint8_t* p, size_t n, size_t cut) {
  if (!is_unit_boundary(p, n, cut)) return false;
  const UChar32 before = char_before(p, n, cut), after = char_at(p, n, cut);
  constexpr UChar32 CAPITAL_SIGMA = 0x03A3;
  const bool before_closed = before != CAPITAL_SIGMA && !is_case_ignorable(before);
  const bool after_closed = after != CAPITAL_SIGMA && !is_case_ignorable(after);
  return (before_closed || is_stopper(after)) && (after_closed || is_stopper(before));
}

// The length of the first piece of `s`, which is longer than MAX_PIECE.
size_t piece_length(std::string_view s) {
  for (size_t cut = MAX_PIECE; cut > MAX_PIECE / 2; --cut) {
    if (breaks_casing_context(s[cut - 1])) return cut;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  for (size_t cut = MAX_PIECE; cut > MAX_PIECE / 2; --cut)
    if (is_safe_cut(p, n, cut)) return cut;
  for (size_t cut = MAX_PIECE + 1; cut < n && cut <= MAX_LONG_PIECE; ++cut)
    if (is_safe_cut(p, n, cut)) return cut;
  if (n <= MAX_LONG_PIECE) return n;
  // Megabytes of capital sigmas and case-ignorable characters: keep the characters whole at least.
  size_t cut = MAX_LONG_PIECE;
  while (!is_unit_boundary(p, n, cut)) --cut;
  return cut;
}

}  // namespace

std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t begin = 0;
  size_t end = s.size();
  while (size_t k = leading_space(p + begin, end - begin)) begin += k;
  while (size_t k = trailing_space(p + end, end - begin)) end -= k;
  return s.substr(begin, end - begin);
}

std::string lower(std::string_view s) {
  std::string result;
  while (s.size() > MAX_PIECE) {
    const size_t n = piece_length(s);
    append_lower(s.substr(0, n), result);
    s.remove_prefix(n);
  }
  if (!s.empty()) append_lower(s, result);
  return result;
}

}  // namespace text
