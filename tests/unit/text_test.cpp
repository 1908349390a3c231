// The shared text helpers: trimming by the White_Space property and language-neutral lower-casing.
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(Trim, RemovesExactlyTheWhiteSpacePropertyAtBothEnds) {
  const std::vector<Case> cases = {
      {"", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\u0085a\u0085", "a"},  // NEL
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000a\u3000", "a"},
      {" \u3000 \n", ""},
      // Not White_Space: zero-width space, byte order mark, Mongolian vowel separator, word joiner, NUL.
      {"\u200Ba\u200B", "\u200Ba\u200B"},
      {"\uFEFFa", "\uFEFFa"},
      {"\u180Ea\u180E", "\u180Ea\u180E"},
      {"\u2060a", "\u2060a"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << "text: \"" << c.in << "\"";
}

TEST(Trim, IllFormedBytesAreOrdinaryCharacters) {
  const std::vector<Case> cases = {
      {" \xFF ", "\xFF"},
      {"\x85", "\x85"},              // NEL's trail byte alone
      {"a\xC2", "a\xC2"},            // NEL's lead byte alone
      {"\xE2\x80", "\xE2\x80"},      // U+2028 cut short
      {"\xE2\xE2\x80\xA8", "\xE2"},  // a stray lead byte, then U+2028
      {std::string("\x80\xE2\x80\xA8 "), "\x80"},
      {"\xC0\xA0", "\xC0\xA0"},                              // an overlong space
      {"\xED\xA0\x80 ", "\xED\xA0\x80"},                     // a surrogate
      {"\xF0\x9F\x98\x80\xE3\x80\x80", "\xF0\x9F\x98\x80"},  // a four-byte character, then U+3000
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << "text: \"" << c.in << "\"";
}

TEST(Trim, ReturnsAViewIntoItsArgument) {
  const std::string s = "\u3000 word \n";
  const std::string_view t = text::trim(s);
  EXPECT_EQ(t.data(), s.data() + 4);
  EXPECT_EQ(t, "word");
}

TEST(Lower, FullLanguageNeutralMapping) {
  const std::vector<Case> cases = {
      {"", ""},
      {"ReadMe.TXT", "readme.txt"},
      {"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
      {"\u212A", "k"},                                             // Kelvin sign
      {"\u017F", "\u017F"},                                        // the long s is already lower case
      {"I", "i"},                                                  // no Turkish dotless i
      {"\u0130", "i\u0307"},                                       // full mapping: i and a combining dot
      {"\u1E9E", "\u00DF"},                                        // capital sharp s
      {"\u03A3\u0391\u03A3 \u03A3", "\u03C3\u03B1\u03C2 \u03C3"},  // final sigma
      {"\xFF"
       "A",
       "\uFFFD"
       "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.out) << "text: \"" << c.in << "\"";
}

// `head` followed by `unit` repeated until the whole is at least `bytes` long.
std::string repeated(std::string head, std::string_view unit, size_t bytes) {
  while (head.size() < bytes) head += unit;
  return head;
}

TEST(Lower, LongTextsKeepEveryCharacterAndItsContext) {
  // Long texts are lower-cased in pieces of about a mebibyte; no cut may split a character or change a final sigma.
  constexpr size_t three_mib = size_t{3} << 20;
  // No final sigma before ". and a letter": the cut must not fall after the dot.
  EXPECT_TRUE(text::lower(repeated("", "\u0391\u03A3 \u03A3\u0391\u03A3.\u00C9", three_mib)) ==
              repeated("", "\u03B1\u03C2 \u03C3\u03B1\u03C3.\u00E9", three_mib));
  // Without a space or other break the cut falls between two characters, here two-byte ones at odd offsets.
  EXPECT_TRUE(text::lower(repeated("A", "\u00C9", three_mib)) == repeated("a", "\u00E9", three_mib));
}

}  // namespace
