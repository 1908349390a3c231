// The shared text helpers: trimming by the White_Space property and language-neutral lower-casing.
#include "text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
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

// The whole text lower-cased by ICU in one go, as the pieces must add up to (ICU takes a few mebibytes at once).
std::string lower_in_one_piece(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  std::vector<UChar> in(static_cast<size_t>(len16) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(in.data(), len16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                       &status);
  std::vector<UChar> out(in.size() * 3 + 16);
  status = U_ZERO_ERROR;
  const int32_t lower16 = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(), len16, "", &status);
  std::string result(static_cast<size_t>(lower16) * 3, '\0');
  int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &len8, out.data(), lower16, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  result.resize(static_cast<size_t>(len8));
  return result;
}

TEST(Lower, LongIllFormedTextsEndAndBecomeReplacementCharacters) {
  // Pieces are cut near every mebibyte; the heads shift each shape against those cuts.
  constexpr size_t three_mib = size_t{3} << 20;
  const std::string fffd = "\uFFFD";
  struct Shape {
    const char* what;
    std::string unit, lowered;
  };
  const std::vector<Shape> shapes = {
      {"stray trail bytes", "\x80", fffd},
      {"euro sign and a stray trail byte", "\xE2\x82\xAC\x80", "\u20AC" + fffd},
      {"three-byte sequences cut short", "\xE2\x82", fffd},
      {"four-byte sequences cut short", "\xF0\x9F\x98", fffd},
      {"capital sigma and trail bytes", "\xCE\xA3\x80\xBF", "\u03C3" + fffd + fffd},
  };
  for (const auto& shape : shapes) {
    for (size_t shift = 0; shift < 4; ++shift) {
      const std::string head(shift, '-');
      std::string expected = head;
      std::string in = head;
      while (in.size() < three_mib) {
        in += shape.unit;
        expected += shape.lowered;
      }
      EXPECT_TRUE(text::lower(in) == expected) << shape.what << ", head of " << shift;
    }
  }
}

TEST(Lower, LongTextsWithoutEasyCutsGiveWhatOnePieceGives) {
  // A capital sigma is final or not by the nearest letters around it, across case-ignorable characters.
  constexpr size_t three_mib = size_t{3} << 20;
  const std::vector<std::string> units = {
      "\u03A3", "a\u03A3", "\u03A3\u0301", "\u03A3\u00B7a", "\u00C9\u0301\u0301", "\u4E00\u03A3\u03A3", "\u0301",
  };
  for (const auto& unit : units) {
    for (const std::string tail : {"", "a", "\u0301"}) {
      const std::string in = repeated("", unit, three_mib) + tail;
      EXPECT_TRUE(text::lower(in) == lower_in_one_piece(in)) << "unit: \"" << unit << "\", tail: \"" << tail << "\"";
    }
  }
  const std::string sigmas = repeated("", "\u03A3", size_t{9} << 20);
  EXPECT_EQ(text::lower(sigmas).size(), sigmas.size());
}

TEST(Lower, LongRandomBytesGiveWhatOnePieceGives) {
  // Letters and bytes of every UTF-8 role, but no ASCII character that would let the cutter take the easy cut.
  const std::string alphabet = "Aa\x80\x9F\xA3\xBF\xC3\xCE\xE2\xED\xF0\xF4\xFF";
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    std::string in(size_t{5} << 19, '\0');
    for (char& c : in) c = alphabet[random() % alphabet.size()];
    EXPECT_TRUE(text::lower(in) == lower_in_one_piece(in)) << "round " << round;
  }
}

}  // namespace
