// UTF-8 validation and repair: what the store, the clipboard, the patterns and the URL parser rely on.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Valid input comes back as a view of the caller's own bytes, and the storage buffer stays empty.
TEST(ValidUtf8, ValidTextIsReturnedAsIs) {
  std::string storage;
  const std::string s = "plain \u00E9\u4E2D\U0001F600 text that is longer than eight bytes";
  const std::string_view v = qs::valid_utf8(s, storage);
  // An equal data pointer shows that no copy was made.
  EXPECT_EQ(v.data(), s.data());
  EXPECT_EQ(v.size(), s.size());
  EXPECT_TRUE(storage.empty());
}

// A cut-short prefix of a valid sequence becomes one replacement; a byte that can neither start
// nor continue a sequence becomes one on its own. For example, the surrogate ED A0 80 gives three.
TEST(ValidUtf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = "\uFFFD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\x80", r},
      {"\xE2\x80", r},  // a three-byte sequence cut short
      {"\xE2\x80"
       "a",
       r + "a"},
      {"\xF0\x9F\x98"
       "a",
       r + "a"},
      {"\xC0\x80", r + r},                  // overlong: neither byte can start a sequence
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"0123456789abcdef\xFF", "0123456789abcdef" + r},
      {"\xFF"
       "0123456789abcdef\u00E9",
       r + "0123456789abcdef\u00E9"},
  };
  for (const auto& [in, out] : cases) {
    // Each case gets a fresh buffer, so no earlier repair carries over.
    std::string storage;
    EXPECT_EQ(qs::valid_utf8(in, storage), out) << "bytes: \"" << in << "\"";
  }
}

// is_valid_utf8 must be true exactly when valid_utf8 hands back the input itself rather than a
// repaired copy.
TEST(ValidUtf8, ValidationAgreesWithRepair) {
  // These include the empty text and a two-byte lead cut off after sixteen ASCII bytes.
  const std::vector<std::string> texts = {
      "",         "ascii only", "\u00E9\u4E2D\U0001F600", "\xEF\xBF\xBD",     "a\xFF",
      "\xE2\x80", "\xC0\x80",   "\xED\xA0\x80",           "\xF4\x90\x80\x80", "0123456789abcdef\xC3"};
  for (const auto& text : texts) {
    std::string storage;
    EXPECT_EQ(qs::is_valid_utf8(text), qs::valid_utf8(text, storage).data() == text.data())
        << "bytes: \"" << text << "\"";
  }
}

}  // namespace
