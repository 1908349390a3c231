#include "urlclean.h"

#include <array>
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

}  // namespace

bool is_tracking(std::string_view name) {
  const std::string lowered = text::lower(name);
  for (std::string_view prefix : TRACKING_PREFIXES)
    if (lowered.starts_with(prefix)) return true;
  for (std::string_view entry : tracking_exact())
    if (lowered == entry) return true;
  return false;
}

std::optional<std::string> clean(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  auto address = url::parse(trimmed);
  if (!address || (address->scheme != "http" && address->scheme != "https")) return std::nullopt;

  url::Pairs pairs = url::query_pairs(*address);
  if (pairs.empty()) return std::nullopt;
  url::Pairs kept;
  kept.reserve(pairs.size());
  for (auto& pair : pairs)
    if (!is_tracking(pair.first)) kept.push_back(std::move(pair));
  // With no pair left the query goes, "?" included; the fragment stays.
  url::set_query_pairs(*address, kept);

  std::string cleaned = url::serialize(*address);
  if (cleaned == trimmed) return std::nullopt;
  return cleaned;
}

}  // namespace urlclean
