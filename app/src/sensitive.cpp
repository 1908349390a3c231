#include "sensitive.h"

#include <array>
#include <cstdint>
#include <string>

#include "pattern.h"
#include "text.h"
#include "utf8.h"

namespace sensitive {

namespace {

// Access tokens by the prefixes their services publish, each at the start of a word and followed by at least the
// given number of tail characters (a minimum, so matching exactly that many is the same test): OpenAI API secret
// keys, GitHub personal access tokens, Slack bot, app, user, refresh and service tokens, AWS access key IDs and
// Google API keys. The word boundary is checked after the prefix, as "no word character before the prefix", so that
// the many candidate positions that are not a prefix fail on a plain comparison first.
// Then the begin line of a PEM private-key block, wherever it stands: the possessive run of letters and blanks stops
// at the "-" that must follow, so it matches exactly when that run ends in "private key" (the look-behind), which
// keeps the search linear where a backtracking run would retry at every "p" in it. A label with a digit, or with a
// word after "key", is not a PEM private key; OpenPGP's armour header for a secret key is taken by its exact label.
// clang-format off
const pattern::Lazy SECRET_PREFIX(
    "(?i)"
    "sk-"         "(?<![" PATTERN_WORD "]sk-)"         "[a-z0-9]{10}"
    "|ghp_"       "(?<![" PATTERN_WORD "]ghp_)"        "[a-z0-9]{20}"
    "|xox[baprs]-" "(?<![" PATTERN_WORD "]xox[baprs]-)" "[a-z0-9-]{10}"
    "|akia"       "(?<![" PATTERN_WORD "]akia)"        "[a-z0-9]{12}"
    "|aiza"       "(?<![" PATTERN_WORD "]aiza)"        "[a-z0-9_-]{20}"
    "|-----begin (?:pgp private key block|[a-z ]*+(?<=private key))-----");
// clang-format on

// 13 to 23 ASCII digits, blanks and hyphens, with a digit at both ends; the backtracking is bounded by the 23.
const pattern::Lazy CARD_LIKE("^[0-9][0-9 \\-]{11,21}[0-9]$");

bool passes_luhn(const std::string& digits) {
  int sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (doubled) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool is_card_number(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.size() >= 13 && digits.size() <= 19 && passes_luhn(digits);
}

// What the long-token rule needs to know of each byte.
enum : uint8_t { LETTER = 1, DIGIT = 2, STOP = 4, MAYBE_SPACE = 8 };

constexpr std::array<uint8_t, 256> BYTE_KINDS = [] {
  std::array<uint8_t, 256> kinds{};
  for (int b = 'a'; b <= 'z'; ++b) kinds[b] = kinds[b - 'a' + 'A'] = LETTER;
  for (int b = '0'; b <= '9'; ++b) kinds[b] = DIGIT;
  for (int b : {'\t', '\n', '\v', '\f', '\r', ' ', '@'}) kinds[b] = STOP;
  // The only lead bytes of the non-ASCII White_Space characters, U+0085 to U+3000.
  for (int b : {0xC2, 0xE1, 0xE2, 0xE3}) kinds[b] = MAYBE_SPACE;
  return kinds;
}();

// Whether a White_Space character outside ASCII starts at p: U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F or U+3000, matched on their bytes (the text is valid UTF-8), so that a long text of other
// characters with these lead bytes costs no property look-up per character.
bool is_non_ascii_space(const uint8_t* p, size_t available) {
  const uint8_t b1 = available > 1 ? p[1] : 0, b2 = available > 2 ? p[2] : 0;
  switch (p[0]) {
    case 0xC2:
      return b1 == 0x85 || b1 == 0xA0;
    case 0xE1:
      return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      return b1 == 0x81 && b2 == 0x9F;
    case 0xE3:
      return b1 == 0x80 && b2 == 0x80;
    default:
      return false;
  }
}

// One word of 20 bytes or more, not an http(s) address or an e-mail address, with an ASCII letter and an ASCII digit.
bool is_long_token(std::string_view text) {
  if (text.size() < 20) return false;
  if (text.starts_with("http://") || text.starts_with("https://")) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  uint8_t seen = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t kind = BYTE_KINDS[p[i]];
    seen |= kind;
    if (kind & STOP) return false;
    if ((kind & MAYBE_SPACE) && is_non_ascii_space(p + i, n - i)) return false;
  }
  return (seen & LETTER) && (seen & DIGIT);
}

}  // namespace

bool is_sensitive(std::string_view original) {
  std::string storage;
  const std::string_view text = qs::valid_utf8(text::trim(original), storage);

  if (SECRET_PREFIX.search(text)) return true;
  if (CARD_LIKE.search(text) && is_card_number(text)) return true;
  return is_long_token(text);
}

}  // namespace sensitive
