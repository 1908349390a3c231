// URLs as the WHATWG URL Standard parses and serialises them, with its application/x-www-form-urlencoded format.
// Texts are UTF-8 throughout; the query is always encoded as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// A URL record. Every text is ASCII and already percent-encoded as the parser left it.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // the serialised host (domain, "1.2.3.4", "[::1]", opaque or empty), or none
  std::optional<uint16_t> port;     // none also when the port is the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;  // the path when has_opaque_path
  // The path's segments otherwise, each with a "/" before it ("" for no segment, "/" for one empty segment). A
  // segment never holds "/" itself, so one string keeps a path of millions of segments in its own size.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
};

// The basic URL parser without a state override. Nothing when the input is not a valid URL. Bytes that are not
// valid UTF-8 are read as U+FFFD.
std::optional<Url> parse(std::string_view input);
std::optional<Url> parse(std::string_view input, const Url& base);

// The URL serializer.
std::string serialize(const Url& url, bool exclude_fragment = false);
// The serialisation up to the end of the path, without the query and the fragment, appended to `out`.
void serialize_up_to_path(std::string& out, const Url& url);

// The components as the URL API's getters give them.
std::string protocol(const Url& url);
std::string host(const Url& url);  // with ":port" when there is a port
std::string hostname(const Url& url);
std::string port(const Url& url);
std::string pathname(const Url& url);
std::string search(const Url& url);  // "" or "?" and the query
std::string hash(const Url& url);    // "" or "#" and the fragment
// The serialised origin; "null" for an opaque origin.
std::string origin(const Url& url);

// Name-value pairs of the application/x-www-form-urlencoded format, decoded, in their order, repeats included.
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const Pairs& pairs);

// The pairs of an application/x-www-form-urlencoded input one at a time, decoded into buffers that are reused, so a
// query of millions of pairs needs no list of them.
class FormPairReader {
 public:
  explicit FormPairReader(std::string_view input) : rest_(input) {}
  // Moves to the next pair; false when there is none left. The views stay valid until the next call.
  bool next();
  std::string_view name() const { return name_; }
  std::string_view value() const { return value_; }

 private:
  void decode(std::string_view bytes, std::string& out);

  std::string_view rest_;
  bool done_ = false;
  std::string name_, value_, scratch_;
};

// The size that the pairs of `input` take when serialised again, found without decoding them, so that room for them
// can be taken at once: exact when every piece holds "=" and decodes to valid UTF-8, a bound when pieces lack "=",
// too small only for ill-formed UTF-8 (each ill-formed byte may become the nine bytes of an encoded U+FFFD).
size_t form_urlencoded_reserialized_size(std::string_view input);

// Appends one pair as the serializer writes it, with "&" before it unless `out` ends where the pairs begin (at
// `pairs_start`).
void form_urlencoded_append(std::string& out, size_t pairs_start, std::string_view name, std::string_view value);

// The pairs of the URL's query (none for a URL without one).
Pairs query_pairs(const Url& url);
// Replaces the URL's query by the serialised pairs, and removes it (no "?") when there are no pairs.
void set_query_pairs(Url& url, const Pairs& pairs);

}  // namespace url
