// The application/x-www-form-urlencoded parser and serializer, always in UTF-8, and the query as pairs.
#include "url.h"
#include "url_internal.h"
#include "utf8.h"

namespace url {

// The repaired text is in scratch_ only when repair was needed; swapping moves it into out without
// a copy and leaves out's old buffer in scratch_ for the next call.
void FormPairReader::decode(std::string_view bytes, std::string& out) {
  // "+" as a blank, then percent-decoding, in one pass; then UTF-8 with replacement.
  out.clear();
  detail::percent_decode_into(out, bytes, true);
  if (!qs::is_valid_utf8(out)) {
    const std::string_view repaired = qs::valid_utf8(out, scratch_);
    if (repaired.data() == scratch_.data()) out.swap(scratch_);
  }
}

// Yields one pair per non-empty '&' piece, and a piece without '=' gets an empty value: "a&&b=1"
// gives ("a", "") and then ("b", "1").
bool FormPairReader::next() {
  while (!done_) {
    const size_t end = rest_.find('&');
    const std::string_view piece = rest_.substr(0, end);
    // The last piece has no '&' after it, so the next call returns false.
    if (end == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(end + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    decode(piece.substr(0, eq), name_);
    decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), value_);
    return true;
  }
  return false;
}

// Text before pairs_start can already be in out; '&' goes in only when a pair follows it. '=' is
// always written, so ("a", "") becomes "a=".
void form_urlencoded_append(std::string& out, size_t pairs_start, std::string_view name, std::string_view value) {
  if (out.size() > pairs_start) out += '&';
  detail::percent_encode(out, name, detail::EncodeSet::form_urlencoded, true);
  out += '=';
  detail::percent_encode(out, value, detail::EncodeSet::form_urlencoded, true);
}

// Counts the length of a parse and re-serialize without building it. For "a&b": 1, plus 1 for "a",
// 2 for "&", 1 for "b", gives 5, the length of "a=&b=".
size_t form_urlencoded_reserialized_size(std::string_view input) {
  const auto hex_value = [](char c) { return detail::is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
  const auto is_hex = [](char c) { return detail::is_ascii_hex_digit(static_cast<unsigned char>(c)); };
  const auto encoded_size = [](uint8_t byte) -> size_t {
    return byte == ' ' || !detail::in_encode_set(byte, detail::EncodeSet::form_urlencoded) ? 1 : 3;
  };
  size_t size = 1;  // the "=" of a last piece without one
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    // A '%' not followed by two hex digits falls through and is counted as the byte '%' itself.
    if (c == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      size += encoded_size(static_cast<uint8_t>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else if (c == '&') {
      size += 2;  // the "&", and the "=" of the piece before it if it had none
    } else {
      // '+' decodes to a blank, which encodes back to a single '+'.
      size += c == '+' ? 1 : encoded_size(static_cast<uint8_t>(c));
    }
  }
  return size;
}

Pairs form_urlencoded_parse(std::string_view input) {
  Pairs pairs;
  FormPairReader reader(input);
  while (reader.next()) pairs.emplace_back(reader.name(), reader.value());
  return pairs;
}

std::string form_urlencoded_serialize(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) form_urlencoded_append(out, 0, name, value);
  return out;
}

Pairs query_pairs(const Url& url) {
  return url.query ? form_urlencoded_parse(*url.query) : Pairs();
}

// No pairs give an empty string, which removes the query instead of leaving it empty.
void set_query_pairs(Url& url, const Pairs& pairs) {
  std::string query = form_urlencoded_serialize(pairs);
  if (query.empty())
    url.query.reset();
  else
    url.query = std::move(query);
}

}  // namespace url
