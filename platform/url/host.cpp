// The host parser: domains (through UTS #46 in ICU), IPv4 addresses in every number form, IPv6 addresses, and the
// opaque hosts of non-special URLs.
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <tuple>
#include <utility>
#include <vector>

#include "url_internal.h"
#include "utf8.h"

namespace url::detail {

namespace {

constexpr int END = -1;

constexpr bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr std::array<bool, 256> FORBIDDEN_IN_DOMAIN = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[b] = is_forbidden_host_code_point(static_cast<char>(b)) || b < 0x20 || b == '%' || b == 0x7F;
  return table;
}();

bool is_forbidden_domain_code_point(char c) {
  return FORBIDDEN_IN_DOMAIN[static_cast<uint8_t>(c)];
}

// --- IPv6 ---

using Ipv6 = std::array<uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) { return i < n ? static_cast<unsigned char>(input[i]) : END; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != END) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      const int c = at(p);
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      p -= static_cast<size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != END) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == END) return std::nullopt;
    } else if (at(p) != END) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += HEX[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// --- IPv4 ---

constexpr uint64_t IPV4_CAP = uint64_t{1} << 32;  // larger values all fail alike

// A number of an IPv4 address: decimal, octal after "0", hexadecimal after "0x". Values above 2^32 come back as 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 16 && is_ascii_hex_digit(c))
      digit = (c | 0x20) - 'a' + 10;
    else
      return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = std::min(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit), IPV4_CAP);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  // More than four numbers (and a trailing empty part) make no address: no need to list them all.
  if (std::count(input.begin(), input.end(), '.') > 4) return {input, input, input, input, input, input};
  size_t start = 0;
  for (;;) {
    const size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether the last label (a trailing empty one aside) is a number, which makes the host an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// --- Domains ---

const UIDNA* uts46() {
  // CheckHyphens and VerifyDnsLength are off: ICU always reports their errors, which domain_to_ascii ignores.
  // UseSTD3ASCIIRules is off and Transitional_Processing is off (nontransitional).
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* handle = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? handle : nullptr;
  }();
  return idna;
}

constexpr uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Unicode 15.1 and 16.0 changed a few entries of the UTS #46 mapping table that ICU 72 still has as disallowed (or,
// for U+1E9E, as mapped to "ss"): they dropped the exceptions kept for IDNA2003. Each target is valid as it is, so
// mapping these before ICU runs gives the newer table's result. 0 means the code point is ignored.
char32_t newer_idna_mapping(char32_t c) {
  if (c >= 0x10A0 && c <= 0x10C5) return c - 0x10A0 + 0x2D00;  // Georgian capitals to their small letters
  if (c >= 0x206A && c <= 0x206F) return 0;                    // deprecated format characters
  switch (c) {
    case 0x04C0:
      return 0x04CF;
    case 0x180E:
      return 0;
    case 0x1E9E:
      return 0x00DF;
    case 0x2132:
      return 0x214E;
    case 0x2183:
      return 0x2184;
    // CJK compatibility ideographs whose decompositions were corrected after Unicode 3.2
    case 0x2F868:
      return 0x36FC;
    case 0x2F874:
      return 0x5F53;
    case 0x2F91F:
      return 0x243AB;
    case 0x2F95F:
      return 0x7AEE;
    case 0x2F9BF:
      return 0x45D7;
    default:
      return c;
  }
}

// The domain with those mappings applied: the domain itself when none applies, else a copy in `storage`.
std::string_view apply_newer_idna_mappings(std::string_view domain, std::string& storage) {
  const auto* p = reinterpret_cast<const uint8_t*>(domain.data());
  const auto n = static_cast<int32_t>(domain.size());
  int32_t copied = 0;  // the bytes before this are in storage
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) continue;
    const char32_t mapped = newer_idna_mapping(static_cast<char32_t>(c));
    if (mapped == static_cast<char32_t>(c)) continue;
    storage.append(domain.substr(static_cast<size_t>(copied), static_cast<size_t>(start - copied)));
    copied = i;
    if (mapped != 0) {
      uint8_t bytes[U8_MAX_LENGTH];
      int32_t length = 0;
      U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(mapped));
      storage.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
  }
  if (copied == 0) return domain;
  storage.append(domain.substr(static_cast<size_t>(copied)));
  return storage;
}

// ICU's UTS #46 ToASCII of a domain, written into `out`, and the errors it found; nothing when ICU itself failed
// (among others on a label of more than a few hundred code points whose Punycode it would have to compute). A second
// call after an overflow does the whole work again, so the room given is generous: nearly three times the input (a
// label "\u05D0" gives "xn--4db") or, for pieces of a long domain, what an earlier piece needed (labels of characters
// that map to several, such as U+337F, can need more). A long domain, a rare case that fails, gets its own size.
std::optional<uint32_t> run_uts46(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  size_t room = std::max((domain.size() <= 4096 ? domain.size() * 3 : domain.size()) + 64, out.capacity());
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(room);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      room = static_cast<size_t>(length) * 2;
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return info.errors;
  }
  return std::nullopt;
}

// ICU takes time quadratic in the number of labels it converts to Punycode (each conversion moves the rest of the
// domain), so a long domain goes to it in pieces of whole labels, each once. Labels are converted on their own except
// for the Bidi rule, which binds every label once any label is right-to-left. ICU reports a Bidi error only when a
// domain both has a right-to-left label and breaks the rule in some label, so a probe label after each piece tells
// the two apart: until a right-to-left label is found, a label "1", which breaks the rule, so that the error says
// whether the piece has a right-to-left label; from then on a right-to-left label "\u05D0", which makes the rule
// apply, so that the error says whether the piece breaks it. The pieces up to the first right-to-left one then go
// again with that second probe.
constexpr size_t UTS46_PIECE = 256;

// The next label separator at or after from, and its length: "." and the three full stops that UTS #46 maps to it.
std::pair<size_t, size_t> find_separator(std::string_view domain, size_t from) {
  static constexpr std::string_view FULL_STOPS[] = {"\u3002", "\uFF0E", "\uFF61"};
  for (size_t i = from; i < domain.size(); ++i) {
    if (domain[i] == '.') return {i, 1};
    for (std::string_view stop : FULL_STOPS)
      if (domain.substr(i, stop.size()) == stop) return {i, stop.size()};
  }
  return {std::string_view::npos, 0};
}

// Calls f(piece) for the pieces of whole labels of a long domain, in order, until f returns false.
template <class F>
bool for_each_piece(std::string_view domain, F f) {
  for (size_t start = 0;;) {
    size_t end = std::string_view::npos, separator_length = 0;
    if (domain.size() - start > UTS46_PIECE)
      std::tie(end, separator_length) = find_separator(domain, start + UTS46_PIECE);
    if (!f(domain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + separator_length;
  }
}

bool acceptable(std::optional<uint32_t> errors, uint32_t also_ignored = 0) {
  return errors && (*errors & ~(IGNORED_IDNA_ERRORS | also_ignored)) == 0;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  if (domain.size() <= UTS46_PIECE) {
    std::string ascii;
    if (!acceptable(run_uts46(domain, ascii))) return std::nullopt;
    return ascii;
  }
  static constexpr std::string_view BREAKS_RULE = ".1", BREAKS_RULE_ASCII = ".1";
  static constexpr std::string_view RIGHT_TO_LEFT = ".\u05D0", RIGHT_TO_LEFT_ASCII = ".xn--4db";
  std::string ascii, probe, out;
  size_t index = 0, first_right_to_left = 0;
  bool right_to_left = false;
  const bool converted = for_each_piece(domain, [&](std::string_view piece) {
    if (index++ > 0) ascii += '.';
    if (piece.empty()) {
      if (!acceptable(run_uts46(piece, out))) return false;
      ascii += out;
      return true;
    }
    probe.assign(piece);
    probe += right_to_left ? RIGHT_TO_LEFT : BREAKS_RULE;
    const auto errors = run_uts46(probe, out);
    const std::string_view probe_ascii = right_to_left ? RIGHT_TO_LEFT_ASCII : BREAKS_RULE_ASCII;
    if (!acceptable(errors, UIDNA_ERROR_BIDI) || !out.ends_with(probe_ascii)) return false;
    if (*errors & UIDNA_ERROR_BIDI) {
      if (right_to_left) return false;  // this piece breaks the rule that an earlier right-to-left label set
      right_to_left = true;
      first_right_to_left = index - 1;
    }
    ascii.append(out, 0, out.size() - probe_ascii.size());
    return true;
  });
  if (!converted) return std::nullopt;
  if (!right_to_left) return ascii;
  index = 0;
  bool keeps_rule = true;
  for_each_piece(domain, [&](std::string_view piece) {
    if (index++ > first_right_to_left) return false;
    if (piece.empty()) return true;
    probe.assign(piece);
    probe += RIGHT_TO_LEFT;
    const auto errors = run_uts46(probe, out);
    keeps_rule = errors && !(*errors & UIDNA_ERROR_BIDI);
    return keeps_rule;
  });
  if (!keeps_rule) return std::nullopt;
  return ascii;
}

std::optional<std::string> domain_to_ascii(std::string_view input) {
  std::string result;
  if (std::all_of(input.begin(), input.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    // ASCII needs only lower-casing; ICU would also check the Punycode of "xn--" labels, which is not wanted here.
    result.resize(input.size());
    std::transform(input.begin(), input.end(), result.begin(), ascii_lower);
  } else {
    // ICU counts in 32 bits.
    if (input.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
    std::string storage;
    auto ascii = uts46_to_ascii(apply_newer_idna_mappings(input, storage));
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  if (result.empty()) return std::nullopt;
  if (std::any_of(result.begin(), result.end(), is_forbidden_domain_code_point)) return std::nullopt;
  return result;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
  std::string out;
  percent_encode(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string out = "[";
    out += serialize_ipv6(*address);
    out += ']';
    return out;
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoded and repaired only when there is something to decode or repair.
  std::string decoded, repaired;
  std::string_view domain = input;
  if (domain.find('%') != std::string_view::npos) domain = decoded = percent_decode(domain);
  domain = qs::valid_utf8(domain, repaired);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace url::detail
