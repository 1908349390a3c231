// Regular expressions compiled once, on first use, with the meaning the classifier and the filter rely on.
//
// PCRE2 in UTF and UCP mode, JIT-compiled; "^" and "$" anchor to the whole text and "$" never matches before a final
// line feed; "." is anything but a line feed; "(?i)" folds by Unicode simple case folding (so the Kelvin sign and the
// long s match k and s). PCRE2's own \w, \s, \d and \b differ from the Unicode classes the patterns mean, so the
// patterns never use them: they spell the classes out with the WORD, SPACE and DIGIT pieces below.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

// The inside of a character class: alphabetic characters, marks, decimal digits, connector punctuation and join
// controls. PCRE2's \w lacks the marks, the join controls and connector punctuation other than "_", and takes other
// numbers such as "²".
#define PATTERN_WORD "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}"
// Characters with the White_Space property.
#define PATTERN_SPACE "\\p{White_Space}"
// Decimal digits of any script.
#define PATTERN_DIGIT "\\p{Nd}"

struct pcre2_real_code_8;

namespace pattern {

// One compiled expression. Immutable, so several threads may search it at once.
class Pattern {
 public:
  // Throws std::logic_error when the source does not compile or cannot be JIT-compiled: the sources are constants,
  // so that is a fault of the program, fatal to the thread that meets it.
  explicit Pattern(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the expression matches somewhere in `subject`, which must be valid UTF-8 (see qs::valid_utf8). Stops at the
  // first match. Throws std::logic_error on any result other than a match or no match (a JIT stack or match limit
  // reached): every pattern here is written so that it cannot happen, and a silent "no match" would be a wrong answer.
  bool search(std::string_view subject) const;

 private:
  pcre2_real_code_8* code_;
};

// A named constant pattern, compiled at the first search that reaches it, once per process, also when several threads
// reach it together. It is never freed: a detached thread may still be searching it while the process exits.
//
// `required`, when given, is a byte that every match holds: a subject without it is answered "no match" by one
// memchr, without running the pattern. PCRE2 makes that check itself, but only for short subjects, and on a long
// one an anchored pattern whose first run takes the whole text is several times slower than the memchr.
class Lazy {
 public:
  constexpr explicit Lazy(const char* source, char required = '\0') : source_(source), required_(required) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  bool search(std::string_view subject) const;

 private:
  const char* source_;
  char required_;
  mutable std::once_flag once_;
  mutable const Pattern* compiled_ = nullptr;
};

}  // namespace pattern
