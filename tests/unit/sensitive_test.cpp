// The sensitive-content filter: each rule with the near misses on both sides of it.
#include "sensitive.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
  std::string text;
  bool sensitive;
};

void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Long texts are named by their start and size.
    const std::string shown =
        c.text.size() > 200 ? c.text.substr(0, 100) + "... (" + std::to_string(c.text.size()) + " bytes)" : c.text;
    EXPECT_EQ(sensitive::is_sensitive(c.text), c.sensitive) << "text: \"" << shown << "\"";
  }
}

std::string repeat(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

TEST(Sensitive, EmptyAndBlankTextsAreNot) {
  expect_all({{"", false}, {" \t\r\n", false}, {"\u3000\u0085\v", false}});
  EXPECT_FALSE(sensitive::is_sensitive(std::string_view()));
}

// Tokens inside a sentence, so that the long-token rule (one word, no white space) cannot decide them.
TEST(Sensitive, TokenFormsNeedTheirPrefixAndFullTail) {
  expect_all({
      {"key sk-abcdefghij", true},
      {"key sk-ABCDEFGHIJ", true},
      {"key sk-abcdefghi", false},         // tail one short
      {"key sk-abc12345-6789xyz", false},  // a hyphen before the tenth tail character
      {"key ghp_0123456789abcdefghij", true},
      {"key ghp_0123456789abcdefghi", false},
      {"key xoxb-1234567890", true},
      {"key xoxa-1234567890", true},
      {"key xoxp-12345-67890", true},
      {"key xoxr-1234567890", true},
      {"key xoxs-1234567890", true},
      {"key xoxc-1234567890", false},
      {"key xoxb-123456789", false},
      {"key AKIA1234567890AB", true},
      {"key akia1234567890ab", true},       // any case
      {"key A\u212AIA1234567890AB", true},  // the Kelvin sign folds onto k
      {"key AKIA1234567890A", false},
      {"key AIzaSyA-1234567890_abcde", true},
      {"key AIzaSyA-1234567890_abcd", false},
      {"key sk-abcdefghij\u2028more", true},  // anything may follow the tail
  });
}

TEST(Sensitive, TokensStartAtAWordBoundary) {
  expect_all({
      {"sk-abcdefghij", true},
      {"key=sk-abcdefghij", true},
      {"path/sk-abcdefghij x", true},
      {"key \"sk-abcdefghij\"", true},
      {"key 'AKIA1234567890AB'", true},
      {"line one\nghp_0123456789abcdefghij", true},
      {"see https://api.example.com/v1?key=AIzaSyA-1234567890_abcde now", true},
      {"\u00B2sk-abcdefghij x", true},  // superscript two is no word character
      {"x xsk-abcdefghij", false},
      {"x 1sk-abcdefghij", false},
      {"x _sk-abcdefghij", false},
      {"x \u0301sk-abcdefghij", false},  // a combining mark is a word character
      {"x \u2160sk-abcdefghij", false},
      {"x \u200Dsk-abcdefghij", false},
      {"x \u0661sk-abcdefghij", false},
      // Glued to a letter the token search misses it, but as one long word with a letter and a digit it is taken.
      {"xsk-abc123def456ghi789", true},
      {"mysk-abc12345-6789xyz", true},
  });
}

TEST(Sensitive, PrivateKeyBeginLines) {
  const std::string body = "\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
  expect_all({
      {"-----BEGIN PRIVATE KEY-----" + body, true},
      {"-----BEGIN RSA PRIVATE KEY-----", true},
      {"-----BEGIN EC PRIVATE KEY-----", true},
      {"-----BEGIN DSA PRIVATE KEY-----", true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"-----begin private key-----", true},
      {"-----BEGIN  PRIVATE KEY-----", true},
      {"notes\nmore notes\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n", true},
      {"x-----BEGIN EC PRIVATE KEY-----", true},
      {"------BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0AAAABCAC\n-----END PGP PRIVATE KEY BLOCK-----", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", true},
      {"-----begin pgp private key block-----", true},
      {"Backup:\n-----Begin Pgp Private Key Block-----\nVersion: GnuPG v2\n\nlQOYBF0AAAABCAC", true},
      {"x-----BEGIN PGP PRIVATE KEY BLOCK-----", true},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF0AAAABCAC\n-----END PGP PUBLIC KEY BLOCK-----", false},
      {"-----BEGIN PGP PRIVATE KEY BLOCKS-----", false},
      {"-----BEGIN PGP PRIVATE KEY BLOCK----", false},
      {"-----BEGIN PGP  PRIVATE KEY BLOCK-----", false},
      {"-----BEGIN RSA PRIVATE KEY BLOCK-----", false},
      {"-----BEGIN PRIVATE KEY FILE-----", false},
      {"-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYI\n-----END PUBLIC KEY-----", false},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", false},
      {"-----BEGIN X9 PRIVATE KEY-----", false},
      {"-----BEGINPRIVATE KEY-----", false},
      {"----BEGIN PRIVATE KEY-----", false},
      {"-----BEGIN PRIVATE KEY----", false},
      {"-----BEGIN PRIVATE KEYS-----", false},
      {"-----BEGIN PRIVATE  KEY-----", false},
  });
}

TEST(Sensitive, CardNumbersPassingLuhn) {
  expect_all({
      {"4111 1111 1111 1111", true},
      {"4111-1111-1111-1111", true},
      {"4111111111111111", true},
      {"378282246310005", true},  // 15 digits
      {"  4111 1111 1111 1111\n", true},
      {"4111 1111 1111 1112", false},  // last digit changed: fails Luhn, and holds blanks
      {"0000000000000", true},         // 13 zeros: Luhn sum 0
      {"0000000000000000000", true},   // 19
      {"0000 0000 0000 0000 000", true},
      {"000-000-000-000-0", true},
      {"000000000000", false},          // 12 digits never match
      {"00000000000000000000", false},  // 20 to 23 digits match the form but not the count, and have no letter
      {"00000000000000000000000", false},
      {"4111.1111.1111.1111", false},
      {"4111/1111/1111/1111", false},
      {"4111  1111  1111  1111", true},  // 22 characters, 16 digits
      {"Card: 4111 1111 1111 1111", false},
      {"-4111 1111 1111 1111", false},
  });
}

TEST(Sensitive, LongTokens) {
  expect_all({
      {"abcdefghij123456789", false},                                      // 19 bytes
      {"abcdefghij1234567890", true},                                      // 20 bytes
      {"a1\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", true},  // 11 characters, 20 bytes
      {"a1\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", false},
      {"example.com/path/a1b2c3d4", true},
      {"https://example.com/path/a1b2c3d4", false},
      {"http://example.com/path/a1b2c3d4", false},
      {"HTTPS://example.com/path/a1b2c3d4", true},
      {"Http://example.com/path/a1b2c3d4", true},
      {"first.last.2024@example.com", false},
      {"abcdefghijklmnopqrstuvwxyz", false},
      {"12345678901234567890123456", false},
      {"abcdefghij\u00A01234567890", false},
      {"abcdefghij\u30001234567890", false},
      {"abcdefghij\u0085"
       "1234567890",
       false},
      {"abcdefghij\v1234567890", false},
      {"abcdefghij\u200B1234567890", true},  // the zero-width space is not white space
      {"\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u0661\u0662", false},  // no ASCII letter or digit
      {"\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1\u03B1"
       "1",
       false},
      {"\uFF21\uFF21\uFF21\uFF21\uFF21\uFF21"
       "a1",
       true},  // fullwidth letters fill the bytes, not the letter test
      {"\uFF21\uFF21\uFF21\uFF21\uFF21\uFF21\uFF21"
       "1",
       false},
      {"________________________________", false},
  });
}

TEST(Sensitive, IllFormedUtf8DoesNotHideATokenNorCrash) {
  expect_all({
      {std::string("x sk-abcdefghij\xFF"), true},
      {std::string("x \xFFsk-abcdefghij"), true},
      {std::string("x \xC0\x80sk-abcdefghij"), true},
      {std::string("\xFF\xFE\xFD"), false},
      {std::string("\xE2\x80"), false},
      {std::string("abcdefghij12345678\xFF"), true},  // 19 bytes, read as 21
  });
}

TEST(Sensitive, LongInputs) {
  constexpr size_t ten_mb = 10 << 20;
  expect_all({
      {repeat("Qz7w9Lm2Rt5Yp8Nc4Vb6", ten_mb), true},
      {repeat("1234567890", ten_mb), false},
      {repeat("$", ten_mb), false},
      {repeat("a@", ten_mb), false},
      {repeat("sk-", ten_mb), false},
      {repeat("xoxb-", ten_mb), true},  // "xoxb-" and a tail of "xoxb-xoxb-"
      {repeat("-----BEGIN ", ten_mb), false},
      {"-----BEGIN " + repeat("p ", ten_mb), false},
      {repeat("-----BEGIN PGP PRIVATE KEY BLOCK ", ten_mb), false},
      {"-----BEGIN " + repeat("PRIVATE ", ten_mb) + "PRIVATE KEY-----", true},
      {repeat("lorem ipsum ", ten_mb) + "sk-abcdefghij", true},
      {repeat("0 ", ten_mb), false},
  });
}

// A long word stops being one at any White_Space character, and only there: every character outside ASCII in the
// middle of a word of letters and digits.
TEST(Sensitive, LongTokenBreaksAtExactlyTheWhiteSpaceCharacters) {
  int wrong = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    const std::string text = "abcdefghij" + std::string(bytes, static_cast<size_t>(length)) + "1234567890";
    const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (sensitive::is_sensitive(text) == space && ++wrong <= 10)
      ADD_FAILURE() << "U+" << std::hex << c << (space ? " is White_Space" : " is not White_Space");
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Sensitive, ConcurrentFirstUseGivesTheSameAnswers) {
  const std::vector<Case> cases = {{"key sk-abcdefghij", true},
                                   {"4111 1111 1111 1111", true},
                                   {"4111 1111 1111 1112", false},
                                   {"abcdefghij1234567890", true},
                                   {"hello", false}};
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& c : cases) wrong[t] += sensitive::is_sensitive(c.text) != c.sensitive;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
