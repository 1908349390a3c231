// The basic URL parser: the standard's state machine, run over the UTF-8 bytes of the input. Every character with a
// meaning of its own is ASCII and everything else is treated alike, so bytes serve as well as code points.
#include <algorithm>
#include <array>
#include <cstddef>

#include "url.h"
#include "url_internal.h"
#include "utf8.h"

namespace url {

using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

namespace {

// The states of the loop in basic_parse. A state that wants its next state to read the same
// character again does --p before break, because the loop then does ++p.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The value of c in the last pass of the loop, with p == n. Bytes are read as unsigned 0–255, so
// no byte can equal it.
constexpr int END = -1;

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Accepts "|" as well as ":" after the letter. The path state later writes ":" over it at
// url.path[2] when the segment is the first of a file path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// True for "C:" alone or followed by a slash, backslash, "?" or "#". "C:x" does not count.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lowered, so `b` must already be in lower case, as the literals below are. "%2E" then
// matches "%2e".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (detail::ascii_lower(a[i]) != b[i]) return false;
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// Encoded dots count too, so ".%2E" and "%2e%2E" are double dots.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The bytes that end a run in the states that only copy or encode what they read, which take such a run at once.
using Stops = std::array<bool, 256>;
// Built at compile time. Each byte is cast to uint8_t so that bytes above 0x7F index the upper
// half of the table.
constexpr Stops stops(std::string_view bytes) {
  Stops table{};
  for (char c : bytes) table[static_cast<uint8_t>(c)] = true;
  return table;
}
// HOST_STOPS holds "[" and "]" so that the host state sees each bracket and can track
// inside_brackets.
constexpr Stops AUTHORITY_STOPS = stops("@/?#"), HOST_STOPS = stops(":/?#[]"), PATH_STOPS = stops("/?#"),
                QUERY_STOPS = stops("#");

// The end of the run of bytes from `from` on that are not stops, nor a backslash when `backslash` stops too.
size_t run_end(std::string_view in, size_t from, const Stops& stops, bool backslash) {
  size_t i = from;
  while (i < in.size()) {
    const char c = in[i];
    // The caller passes `special` as `backslash`, because only special schemes read a backslash as
    // a slash.
    if (stops[static_cast<uint8_t>(c)] || (c == '\\' && backslash)) break;
    ++i;
  }
  return i;
}

// The first segment of a path ("/a/b" gives "a").
std::string_view first_segment(std::string_view path) {
  // With no second "/", find gives npos, and npos - 1 as a length makes substr take the rest:
  // "/C:" gives "C:". An empty path gives itself.
  return path.empty() ? path : path.substr(1, path.find('/', 1) - 1);
}

// Removes the last segment. "/a/b" becomes "/a", and "/a" becomes the empty path.
void shorten_path(Url& url) {
  // A drive letter stays the first segment of a file path.
  if (url.scheme == "file" && url.path.find('/', 1) == std::string::npos &&
      is_normalized_windows_drive_letter(first_segment(url.path)))
    return;
  // Every segment starts with "/", so a non-empty path always holds one for rfind to find.
  if (!url.path.empty()) url.path.resize(url.path.rfind('/'));
}

// The input without leading and trailing C0 controls and spaces, without any tab or line break, and with each
// ill-formed UTF-8 sequence replaced: the input itself when nothing needs to go, a copy in `storage` otherwise.
std::string_view preprocess(std::string_view s, std::string& storage) {
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= 0x20) s.remove_suffix(1);
  // Only tab, LF and CR are removed from inside the input. Other control bytes stay for the
  // encoders to handle.
  const bool has_breaks = std::any_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  // The common case returns a view of the caller's input, with no copy.
  if (!has_breaks && qs::is_valid_utf8(s)) return s;
  std::string repaired;
  // `valid` may view `s` or `repaired`. Both outlive the loop below, which copies from `valid`
  // into `storage`.
  const std::string_view valid = qs::valid_utf8(s, repaired);
  if (!has_breaks) {
    storage = std::move(repaired);
    return storage;
  }
  storage.reserve(valid.size());
  // `run` marks the first byte not yet copied. Each break flushes the bytes before it and then
  // skips itself, so "a\tb" appends "a" and then "b".
  size_t run = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c != '\t' && c != '\n' && c != '\r') continue;
    storage.append(valid.substr(run, i - run));
    run = i + 1;
  }
  storage.append(valid.substr(run));
  return storage;
}

// One pass over the preprocessed input, where `p` indexes `in`. Any failure returns nullopt at
// once, so a partly built record is never returned.
std::optional<Url> basic_parse(std::string_view raw, const Url* base) {
  std::string storage;
  // `in` may be a view of `storage`, which is why `storage` lives for the whole parse.
  const std::string_view in = preprocess(raw, storage);
  const ptrdiff_t n = static_cast<ptrdiff_t>(in.size());

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  // These flags span the whole authority. The "@" handling reads them across repeated "@" signs,
  // and the host state reads inside_brackets for "[::1]".
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;  // kept in step with url.scheme
  // The authority and the host are read as views of the input from these positions on, not copied.
  size_t authority_start = 0, host_start = 0;
  // Where the path segment being read starts in url.path (at its "/"), or npos between segments.
  size_t segment_start = std::string::npos;

  // The loop makes one more pass with c == END, so every state sees the end of the input. The
  // check at the bottom stops the loop after that pass.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<size_t>(p)]) : END;
    // What follows the current character.
    auto remaining = [&] { return p + 1 < n ? in.substr(static_cast<size_t>(p + 1)) : std::string_view(); };
    auto from_here = [&] { return p < n ? in.substr(static_cast<size_t>(p)) : std::string_view(); };
    // A backslash acts as a slash only for special schemes. `special` is updated wherever
    // url.scheme is set.
    const bool is_slash = c == '/' || (special && c == '\\');

    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer += detail::ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          // At p == 0, --p and the loop's ++p read the first character again in no_scheme.
          --p;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += detail::ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = url.is_special();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::no_scheme;
          // p = -1 becomes 0 after the loop's ++p, so the whole input is read again as a reference
          // without a scheme. "a/b" takes this route at its "/".
          p = -1;
        }
        break;

      case State::no_scheme:
        // Without a base, nothing can be resolved. A base with an opaque path can take only a
        // fragment, as "#x" against "mailto:y" does.
        if (!base || (base->has_opaque_path && c != '#')) return std::nullopt;
        if (base->has_opaque_path) {
          url.scheme = base->scheme;
          special = url.is_special();
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          // The next pass starts after the "#", so the fragment state takes the rest of the input.
          state = State::fragment;
        } else {
          state = base->scheme == "file" ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
          authority_start = static_cast<size_t>(p + 1);
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        special = url.is_special();
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != END) {
            // A path-relative reference drops the base's query and last segment. For "c" against
            // path "/a/b", this gives "/a", and the path state then appends "/c".
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // A second slash or backslash after the first starts an authority.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
          authority_start = static_cast<size_t>(p + 1);
        } else {
          // A single slash keeps the base's authority and starts a new absolute path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // Skips exactly "//" when present. Otherwise --p lets the next state read the current
        // character. "http:h" and "http:\\h" both reach the authority at "h".
        if (c == '/' && remaining().starts_with('/'))
          ++p;
        else
          --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          // The --p lets the authority state read this first byte of the authority.
          authority_start = static_cast<size_t>(p);
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // The user information so far; a later "@" makes the earlier one part of it.
          if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
          at_sign_seen = true;
          // Only the bytes since the last "@" are appended. With "a:b@c@h", the first "@" gives
          // user "a" and password "b", and the second adds "%40c" to the password.
          for (char b : in.substr(authority_start, static_cast<size_t>(p) - authority_start)) {
            // Only the first ":" separates the user from the password. Later ones are encoded into
            // the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::percent_encode_byte(password_token_seen ? url.password : url.username, static_cast<uint8_t>(b),
                                        EncodeSet::userinfo);
          }
          authority_start = static_cast<size_t>(p + 1);
        } else if (c == END || is_slash || c == '?' || c == '#') {
          if (at_sign_seen && static_cast<size_t>(p) == authority_start) return std::nullopt;
          // Read the host again from its start.
          p = static_cast<ptrdiff_t>(authority_start) - 1;
          host_start = authority_start;
          state = State::host;
        } else {
          // Jumps to the last byte before the next stop, so a run of plain bytes costs one scan
          // instead of one loop pass per byte.
          p = static_cast<ptrdiff_t>(run_end(in, static_cast<size_t>(p) + 1, AUTHORITY_STOPS, special)) - 1;
        }
        break;

      case State::host:
        // A ":" between brackets belongs to an IPv6 address such as "[::1]" and does not start a
        // port.
        if ((c == ':' && !inside_brackets) || c == END || is_slash || c == '?' || c == '#') {
          const std::string_view host_input = in.substr(host_start, static_cast<size_t>(p) - host_start);
          if (c == ':') {
            if (host_input.empty()) return std::nullopt;
            state = State::port;
          } else {
            // Leaves the terminating character for path_start. A ":" is consumed instead, and the
            // port state reads the digits after it.
            --p;
            if (special && host_input.empty()) return std::nullopt;
            state = State::path_start;
          }
          auto host = detail::parse_host(host_input, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        } else {
          p = static_cast<ptrdiff_t>(run_end(in, static_cast<size_t>(p) + 1, HOST_STOPS, special)) - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == END || is_slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              // Checking after each digit keeps the sum within uint32_t for any number of digits.
              // "70000" fails at its fifth digit, while "00080" gives 80.
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          // Any other byte, as in "h:8a", fails the parse.
          return std::nullopt;
        }
        break;

      case State::file:
        url.scheme = "file";
        special = true;
        // Every file URL gets a host, empty unless a host or the base supplies one.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != END) {
            url.query.reset();
            // A reference that starts with a drive letter, such as "C:/x", replaces the base path
            // instead of resolving against it.
            if (!starts_with_windows_drive_letter(from_here()))
              shorten_path(url);
            else
              url.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from_here()) &&
                is_normalized_windows_drive_letter(first_segment(base->path))) {
              url.path += '/';
              url.path += first_segment(base->path);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first path segment.
            segment_start = url.path.size();
            url.path += '/';
            url.path += buffer;
            buffer.clear();
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = detail::parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          // Consumes one leading slash or backslash, since the path state writes its own "/".
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != END) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        // Each segment is encoded straight into the path, then taken out again if it is a dot segment.
        if (segment_start == std::string::npos) {
          segment_start = url.path.size();
          url.path += '/';
        }
        if (c == END || is_slash || c == '?' || c == '#') {
          // The segment's bytes as already encoded into the path, without its "/".
          const std::string_view segment = std::string_view(url.path).substr(segment_start + 1);
          const bool double_dot = is_double_dot(segment);
          // "/a/./b" cuts the "." back to segment_start, and "/a/../b" also shortens "/a" to "". A
          // dot segment that ends the path gets its "/" back, so "/a/.." ends as "/".
          if (double_dot || is_single_dot(segment)) {
            url.path.resize(segment_start);
            if (double_dot) shorten_path(url);
            if (!is_slash) url.path += '/';
          } else if (url.scheme == "file" && segment_start == 0 && is_windows_drive_letter(segment)) {
            url.path[2] = ':';
          }
          segment_start = std::string::npos;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          // The run ends at a stop or the end of the input and is encoded in one call.
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, PATH_STOPS, special);
          detail::percent_encode(url.path, in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                                 EncodeSet::path);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c == ' ') {
          // A blank right before the query or the fragment is encoded, so that it cannot be lost at the end.
          const auto rest = remaining();
          url.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != END) {
          // By percent_encode.cpp's table, this also encodes the bytes above 0x7E.
          detail::percent_encode_byte(url.opaque_path, static_cast<uint8_t>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        // The query is UTF-8 already, so it can be encoded as it is read.
        if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != END) {
          // Passing false keeps a backslash as an ordinary query byte.
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, QUERY_STOPS, false);
          detail::percent_encode(*url.query, in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                                 special ? EncodeSet::special_query : EncodeSet::query);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::fragment:
        if (c != END) {
          // A "#" inside the fragment has no meaning, so the rest goes at once. p = n - 1 makes
          // the next pass the END pass.
          detail::percent_encode(*url.fragment, in.substr(static_cast<size_t>(p)), EncodeSet::fragment);
          p = n - 1;
        }
        break;
    }
    // Ends the loop after the END pass.
    if (p >= n) break;
  }
  return url;
}

}  // namespace

// This compares strings on every call, so basic_parse keeps the result in `special`.
bool Url::is_special() const {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// With no base, an input without a scheme fails in no_scheme.
std::optional<Url> parse(std::string_view input) {
  return basic_parse(input, nullptr);
}

std::optional<Url> parse(std::string_view input, const Url& base) {
  return basic_parse(input, &base);
}

}  // namespace url
