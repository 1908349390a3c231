#include "urlclean.h"

#include <array>
#include <cstdint>
#include <vector>

#include "text.h"
#include "url.h"

namespace urlclean {

namespace {

constexpr std::array<std::string_view, 11> TRACKING_PREFIXES = {
    "utm_", "pk_", "piwik_", "matomo_", "mtm_", "ga_", "mc_", "oly_", "hsa_", "__hs", "vero_",
};

const std::vector<std::string_view>& tracking_exact() {
  // Built at the first call that needs it; the compiler guards the initialisation against concurrent first calls.
  static const std::vector<std::string_view> TRACKING_EXACT = {
      "fbclid",
      "gclid",
      "dclid",
      "gbraid",
      "wbraid",
      "msclkid",
      "twclid",
      "igshid",
      "yclid",
      "_hsenc",
      "_hsmi",
      "_ga",
      "_gl",
      "mkt_tok",
      "wickedid",
      "scid",
      "s_cid",
      "elqtrack",
      "elqtrackid",
      "hsctatracking",
      "mibextid",
      "fb_action_ids",
      "fb_action_types",
      "fb_source",
      "action_object_map",
      "action_type_map",
      "action_ref_map",
      "oft_id",
      "oft_k",
      "oft_lk",
      "vgo_ee",
      "trk_contact",
      "trk_msg",
      "trk_module",
      "trk_sid",
  };
  return TRACKING_EXACT;
}

// The longest entry of either list.
constexpr size_t LONGEST_ENTRY = 17;

// Whether the text is an address whose scheme is http or https, as the URL parser would read it: after leading
// controls and blanks, with tabs and line breaks ignored, in any case. Anything else yields nothing, so a long text
// of another kind is not parsed at all.
bool has_http_scheme(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<uint8_t>(text[i]) <= 0x20) ++i;
  std::string_view expected = "http";
  bool secure = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!expected.empty()) {
      if (lower != expected.front()) return false;
      expected.remove_prefix(1);
    } else if (lower == 's' && !secure) {
      secure = true;
    } else {
      return c == ':';
    }
  }
  return false;
}

}  // namespace

bool is_tracking(std::string_view name) {
  // Every entry is ASCII. The full lower-case mapping takes no character outside ASCII into ASCII but the Kelvin
  // sign (to "k") and the capital I with a dot above (to "i" and a combining dot, which no entry can match past, as no
  // prefix ends in "i"). So the lower-cased name is compared up to its first other character, and on no more bytes
  // than the longest entry has: a long name is looked at only as far as an entry could reach.
  char lowered[LONGEST_ENTRY + 1];
  size_t n = 0;
  bool whole = true;  // the whole name went into `lowered`
  for (size_t i = 0; i < name.size(); ++i) {
    if (n == sizeof lowered) {
      whole = false;
      break;
    }
    const char c = name[i];
    if (static_cast<uint8_t>(c) < 0x80) {
      lowered[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (name.substr(i, 3) == "\u212A") {
      lowered[n++] = 'k';
      i += 2;
    } else {
      whole = false;
      break;
    }
  }
  const std::string_view lower(lowered, n);
  for (std::string_view prefix : TRACKING_PREFIXES)
    if (lower.starts_with(prefix)) return true;
  if (!whole) return false;
  for (std::string_view entry : tracking_exact())
    if (lower == entry) return true;
  return false;
}

std::optional<std::string> clean(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (!has_http_scheme(trimmed)) return std::nullopt;
  auto address = url::parse(trimmed);
  if (!address || (address->scheme != "http" && address->scheme != "https") || !address->query) return std::nullopt;

  // The pairs are read one at a time and the kept ones written straight behind the path: a query of millions of
  // pairs is never held as a list.
  std::string cleaned;
  cleaned.reserve(address->scheme.size() + address->username.size() + address->password.size() +
                  (address->host ? address->host->size() : 0) + address->path.size() +
                  url::form_urlencoded_reserialized_size(*address->query) +
                  (address->fragment ? address->fragment->size() : 0) + 24);
  url::serialize_up_to_path(cleaned, *address);
  address->path = std::string();
  cleaned += '?';
  const size_t pairs_start = cleaned.size();
  url::FormPairReader reader(*address->query);
  bool any_pair = false;
  while (reader.next()) {
    any_pair = true;
    if (!is_tracking(reader.name())) url::form_urlencoded_append(cleaned, pairs_start, reader.name(), reader.value());
  }
  if (!any_pair) return std::nullopt;
  // With no pair left the query goes, "?" included; the fragment stays.
  if (cleaned.size() == pairs_start) cleaned.pop_back();
  address->query.reset();
  if (address->fragment) {
    cleaned += '#';
    cleaned += *address->fragment;
  }
  if (cleaned == trimmed) return std::nullopt;
  // The room taken for pairs that were dropped goes back.
  if (cleaned.capacity() > 2 * cleaned.size() + 4096) cleaned.shrink_to_fit();
  return cleaned;
}

}  // namespace urlclean
