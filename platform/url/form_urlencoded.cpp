// The application/x-www-form-urlencoded parser and serializer, always in UTF-8, and the query as pairs.
#include <algorithm>

#include "url.h"
#include "url_internal.h"

namespace url {

namespace {

std::string decode_component(std::string_view bytes) {
  std::string spaced(bytes);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return detail::utf8_with_replacement(detail::percent_decode(spaced));
}

}  // namespace

Pairs form_urlencoded_parse(std::string_view input) {
  Pairs pairs;
  pairs.reserve(static_cast<size_t>(std::count(input.begin(), input.end(), '&')) + 1);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      pairs.emplace_back(decode_component(piece), std::string());
    else
      pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
  }
  return pairs;
}

std::string form_urlencoded_serialize(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    detail::percent_encode(out, name, detail::EncodeSet::form_urlencoded, true);
    out += '=';
    detail::percent_encode(out, value, detail::EncodeSet::form_urlencoded, true);
  }
  return out;
}

Pairs query_pairs(const Url& url) {
  return url.query ? form_urlencoded_parse(*url.query) : Pairs();
}

void set_query_pairs(Url& url, const Pairs& pairs) {
  std::string query = form_urlencoded_serialize(pairs);
  if (query.empty())
    url.query.reset();
  else
    url.query = std::move(query);
}

}  // namespace url
