/*
 * Implements the parts of the application context that parse, look up and decide. These are
 * semantic-version parsing and printing, the Brotli-compressed page-asset table, MIME types by
 * extension, a shell-style glob matcher, and the permission check. AssetTable sorts its entries
 * once when built so find can binary-search them, and read decompresses the found entry through
 * brotli_decompress. PermissionAuthority::check compares the caller against ResolvedEntry values,
 * whose URL and label patterns are Globs, consulting the denied map before the allowed map.
 */
#include "context.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace shell {

// ---- SemVer

namespace {

// Accepts "0" and "12" but rejects "07", "", "1x", a sign, and anything that overflows uint64_t.
// The last three fail because from_chars must consume the whole text without error.
bool parse_number(std::string_view s, uint64_t& out) {
  // No leading zeros, as the semantic-versioning grammar says.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The text must be dot-separated parts, each made only of ASCII letters, digits or hyphens. "rc.1"
// passes; "", "rc..1" and "rc." fail on an empty part.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

qs::Result<SemVer> SemVer::parse(std::string_view text) {
  auto bad = [&] { return qs::fail("invalid semantic version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return bad();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return bad();
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return bad();
  auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return bad();
  return v;
}

// Empty pre and build parts are left out, so any version parse accepts prints back as its original
// text.
std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// ---- Page assets

AssetTable::AssetTable(std::vector<Asset> entries, std::shared_ptr<const void> keepalive)
    : entries_(std::move(entries)), keepalive_(std::move(keepalive)) {
  // find depends on this order. If two entries share a key, find returns whichever sorts first.
  std::sort(entries_.begin(), entries_.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
}

const Asset* AssetTable::find(std::string_view key) const {
  // lower_bound returns the first entry not less than the key, which may be a different key, hence
  // the equality test.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

qs::Result<std::vector<uint8_t>> AssetTable::read(std::string_view key) const {
  const Asset* a = find(key);
  if (!a) return qs::fail("no page file " + std::string(key));
  return brotli_decompress(a->brotli);
}

// The whole input is handed to the decoder at once, and output is collected in 16 KiB passes. Each
// pass appends what was produced before its result is examined, so the bytes of the final pass are
// kept. The unique_ptr frees the decoder state on every return.
qs::Result<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!st) return qs::fail(std::string("out of memory"));
  std::vector<uint8_t> out;
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  uint8_t buf[16384];
  while (true) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Data left over after a complete stream is rejected rather than ignored.
      if (avail_in != 0) return qs::fail(std::string("trailing bytes after the Brotli stream"));
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return qs::fail(std::string("corrupt Brotli stream: ") +
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    // Since all input was already supplied, needing more means the stream ended early; empty input
    // fails here. NEEDS_MORE_OUTPUT simply loops for another pass.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return qs::fail(std::string("truncated Brotli stream"));
  }
}

// Only the last path segment's extension counts, compared case-insensitively. "/a.d/Logo.PNG"
// gives ".png" and "image/png". "/a.d/file" has no dot in its name and "x.tar.gz" ends in ".gz";
// both fall to application/octet-stream.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : TYPES)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

// ---- Glob

struct Glob::Token {
  // A literal uses only literal; a class uses negated and its inclusive byte ranges. One and Any
  // carry no data.
  enum Kind { Literal, One, Any, Class } kind;
  char literal = 0;
  bool negated = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges = {};
};

// Runs of '*' collapse into one Any token, so "a**b" becomes Literal a, Any, Literal b. The tokens
// sit behind a shared const pointer, so copies of a Glob share them.
qs::Result<Glob> Glob::parse(std::string_view pattern) {
  auto tokens = std::make_shared<std::vector<Token>>();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (tokens->empty() || tokens->back().kind != Token::Any) tokens->push_back({Token::Any});
    } else if (c == '?') {
      tokens->push_back({Token::One});
    } else if (c == '\\') {
      // A trailing backslash has nothing to escape and fails the pattern.
      if (++i == pattern.size()) return qs::fail("invalid pattern \"" + std::string(pattern) + "\": dangling escape");
      tokens->push_back({Token::Literal, pattern[i]});
    } else if (c == '[') {
      Token t{Token::Class};
      size_t j = i + 1;
      // Either '!' or '^' right after '[' negates the class.
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) t.negated = true, ++j;
      bool closed = false;
      for (bool first = true; j < pattern.size(); first = false) {
        unsigned char lo = static_cast<unsigned char>(pattern[j]);
        // A ']' in first position is a member, so "[]a]" matches ']' or 'a'.
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        if (lo == '\\' && j + 1 < pattern.size()) lo = static_cast<unsigned char>(pattern[++j]);
        unsigned char hi = lo;
        // A '-' forms a range only when a character other than ']' follows it. In "[a-]" both 'a'
        // and '-' are single members.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          j += 2;
          hi = static_cast<unsigned char>(pattern[j]);
          if (hi == '\\' && j + 1 < pattern.size()) hi = static_cast<unsigned char>(pattern[++j]);
          // "[z-a]" is rejected rather than silently matching nothing.
          if (hi < lo) return qs::fail("invalid pattern \"" + std::string(pattern) + "\": reversed range");
        }
        t.ranges.emplace_back(lo, hi);
        ++j;
      }
      if (!closed) return qs::fail("invalid pattern \"" + std::string(pattern) + "\": unclosed [");
      tokens->push_back(std::move(t));
      // j rests on the closing ']', and the loop's ++i steps past it.
      i = j;
    } else {
      tokens->push_back({Token::Literal, c});
    }
  }
  Glob g;
  g.pattern_ = std::string(pattern);
  g.tokens_ = std::move(tokens);
  return g;
}

Glob Glob::parse_or_throw(std::string_view pattern) {
  auto g = parse(pattern);
  if (!g) throw std::invalid_argument(g.error());
  return std::move(g).value();
}

// A Glob that never went through parse has no tokens and matches nothing. The empty pattern
// matches only the empty text.
bool Glob::matches(std::string_view text) const {
  if (!tokens_) return false;
  const auto& toks = *tokens_;
  auto one = [&](const Token& t, unsigned char c) {
    switch (t.kind) {
      case Token::Literal:
        return static_cast<unsigned char>(t.literal) == c;
      case Token::One:
        return true;
      case Token::Class: {
        bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [c](auto r) { return r.first <= c && c <= r.second; });
        return in != t.negated;
      }
      case Token::Any:
        return false;
    }
    return false;
  };
  // Iterative wildcard matching with one backtrack point: linear in practice, never exponential.
  size_t ti = 0, si = 0, star = SIZE_MAX, star_si = 0;
  while (si < text.size()) {
    if (ti < toks.size() && toks[ti].kind == Token::Any) {
      star = ti++;
      star_si = si;
    } else if (ti < toks.size() && one(toks[ti], static_cast<unsigned char>(text[si]))) {
      ++ti, ++si;
    } else if (star != SIZE_MAX) {
      ti = star + 1;
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (ti < toks.size() && toks[ti].kind == Token::Any) ++ti;
  return ti == toks.size();
}

// ---- Permission authority

PermissionAuthority::PermissionAuthority(std::vector<Manifest> manifests, PermissionTable table)
    : manifests_(std::make_shared<const std::vector<Manifest>>(std::move(manifests))),
      table_(std::make_shared<const PermissionTable>(std::move(table))) {}

namespace {

// A local entry matches only local origins, and a remote entry matches only remote origins whose
// full URL fits its pattern. Then either the window label or the web-view label must match a glob;
// an entry with neither list never matches.
bool entry_matches(const ResolvedEntry& e, const CallOrigin& origin, std::string_view window,
                   std::string_view webview) {
  if (e.local != origin.local) return false;
  if (!e.local && !(e.remote_url && e.remote_url->matches(origin.url))) return false;
  auto any = [](const std::vector<Glob>& globs, std::string_view label) {
    return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(label); });
  };
  return any(e.windows, window) || any(e.webviews, webview);
}

bool any_entry_matches(const std::map<std::string, std::vector<ResolvedEntry>>& m, std::string_view key,
                       const CallOrigin& origin, std::string_view window, std::string_view webview) {
  auto it = m.find(std::string(key));
  if (it == m.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const ResolvedEntry& e) { return entry_matches(e, origin, window, webview); });
}

}  // namespace

// A matching deny outweighs any allow, and a key absent from the allowed map is refused.
qs::Result<void> PermissionAuthority::check(std::string_view key, const CallOrigin& origin, std::string_view window,
                                            std::string_view webview) const {
  if (!any_entry_matches(table_->denied, key, origin, window, webview) &&
      any_entry_matches(table_->allowed, key, origin, window, webview))
    return {};
  std::string where = origin.local ? "a local page" : "the page " + origin.url;
  return qs::fail(std::string(key) + " not allowed on window \"" + std::string(window) + "\" for " + where);
}

}  // namespace shell
