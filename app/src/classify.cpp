#include "classify.h"

#include <algorithm>
#include <array>

#include "pattern.h"
#include "text.h"
#include "utf8.h"

namespace classify {

namespace {

// Each pattern follows the plain form it stands for, where \w, \s, \S and \d mean the classes of pattern.h. The
// written forms accept exactly the same texts but are shaped so that a search is linear in the text and can never
// reach PCRE2's match limit, which would be a wrong answer. The JIT charges that limit for turns of repeated groups
// and for backtracking that resumes the rest of the pattern, never for start positions; here every unbounded repeat
// is possessive or atomic, or (in LATEX) resumes the rest only where it then matches, so the charge stays below a
// dozen whatever the length (measured on 10 MB texts of each shape in the tests and the benchmark). Possessive "++"
// is used only where the next item can never match what the repeat took.

// ^https?://\S+$
const pattern::Lazy URL("^https?://\\P{White_Space}++$");

// ^[\w.+-]+@[\w-]+\.[\w.-]+$
const pattern::Lazy EMAIL("^[" PATTERN_WORD ".+-]++@[" PATTERN_WORD "-]++\\.[" PATTERN_WORD ".-]++$", '@');

// ^(\d{1,3}\.){3}\d{1,3}$
const pattern::Lazy IPV4("^(?:" PATTERN_DIGIT "{1,3}+\\.){3}" PATTERN_DIGIT "{1,3}+$");

// (?i)^(www\.)?([a-z0-9-]+\.)+[a-z]{2,24}$
// The optional "www." is itself a label, so it adds nothing. The repeated group would keep one JIT stack frame per
// label (a long "a.a.a..." overflows the JIT stack) and count each label against the match limit, so the same set of
// texts is checked in two linear passes instead: the lookahead takes labels of [a-z0-9-] with single dots between
// them and none at either end; then the atomic ".*\." finds the last dot once, and the last label must be 2 to 24
// letters (so there is a dot, and at least two labels).
const pattern::Lazy DOMAIN("(?i)^(?=[a-z0-9-](?:[a-z0-9-]|\\.(?=[a-z0-9-]))*+$)(?>.*\\.)[a-z]{2,24}$", '.');

// ^-?\d+([.,]\d+)?$
const pattern::Lazy NUMBER("^-?" PATTERN_DIGIT "++(?:[.,]" PATTERN_DIGIT "++)?$");

// ^\+?[\d\s().-]{7,}$
const pattern::Lazy PHONE("^\\+?[" PATTERN_DIGIT PATTERN_SPACE "().-]{7,}+$");

// \\(frac|sqrt|sum|int|alpha|beta|begin)\b|\$.+\$
// Every command name ends in a word character, so the boundary after it is "no word character follows". The second
// branch: a start at a "$" that fails has scanned to the end of its line and found no "$" from two places on, so a
// line has at most two failing starts, and the whole search stays linear.
const pattern::Lazy LATEX("\\\\(?:frac|sqrt|sum|int|alpha|beta|begin)(?![" PATTERN_WORD "])|\\$.+\\$");

// The endings that keep a domain-like text out of "url".
constexpr std::array<std::string_view, 24> FILE_EXTENSIONS = {
    "md",  "rs",  "js",  "txt", "png", "jpg", "gif",  "pdf",  "zip",  "css",  "doc",  "exe",
    "dmg", "csv", "xml", "yml", "log", "mov", "jpeg", "json", "html", "docx", "yaml", "toml",
};

constexpr std::array<std::string_view, 9> CODE_MARKERS = {
    "fn ", "def ", "function ", "const ", "let ", "import ", "class ", "=>", "};",
};

bool is_file_name(std::string_view text) {
  std::string last_label = text::lower(text.substr(text.rfind('.') + 1));
  return std::find(FILE_EXTENSIONS.begin(), FILE_EXTENSIONS.end(), last_label) != FILE_EXTENSIONS.end();
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_hex_letter(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Three or six hexadecimal digits, after an optional "#"; without the "#", at least one of them a letter, so that
// plain numbers such as 123 stay numbers.
bool is_color(std::string_view text) {
  const bool hash = !text.empty() && text.front() == '#';
  std::string_view body = hash ? text.substr(1) : text;
  if (body.size() != 3 && body.size() != 6) return false;
  if (!std::all_of(body.begin(), body.end(), is_hex_digit)) return false;
  return hash || std::any_of(body.begin(), body.end(), is_hex_letter);
}

}  // namespace

const char* classify(std::string_view original) {
  std::string storage;
  const std::string_view text = qs::valid_utf8(text::trim(original), storage);

  if (URL.search(text)) return "url";
  if (EMAIL.search(text)) return "email";
  if (IPV4.search(text)) return "ip";
  if (DOMAIN.search(text) && !is_file_name(text)) return "url";
  if (is_color(text)) return "color";
  if (NUMBER.search(text)) return "number";
  if (PHONE.search(text)) return "phone";
  if (LATEX.search(text)) return "equation";
  return looks_like_code(text) ? "code" : "text";
}

bool looks_like_code(std::string_view text) {
  return std::any_of(CODE_MARKERS.begin(), CODE_MARKERS.end(),
                     [text](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

}  // namespace classify
