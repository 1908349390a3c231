// The content classifier: the category of a text at each boundary between two tests of the sequence.
#include "classify.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
  std::string text;
  std::string expected;
};

void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(classify::classify(c.text), c.expected) << "text: \"" << c.text << "\"";
}

std::string repeat(std::string_view unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

TEST(Classify, Addresses) {
  expect_all({
      {"https://example.com/path?q=1#top", "url"},
      {"http://x", "url"},
      {"https://例え.jp/パス", "url"},
      // A blank inside, or the scheme in capitals: neither URL nor DOMAIN takes it.
      {"https://example.com/a b", "text"},
      {"https://example.com/a\u00A0b", "text"},
      {"HTTPS://EXAMPLE.COM", "text"},
      {"Https://example.com", "text"},
      {"https://", "text"},
      {"ftp://example.com", "text"},
  });
}

TEST(Classify, EmailAddresses) {
  expect_all({
      {"first.last+tag@mail-server.example.org", "email"},
      {"a@b.c", "email"},
      {"user@localhost", "text"},
      {"a@b@c.org", "text"},
      {"a b@c.org", "text"},
      // Word characters beyond PCRE2's own \w: a combining mark, a letter number, a join control, connector
      // punctuation other than "_", digits of another script.
      {"e\u0301@x.org", "email"},
      {"x\u2160@y.org", "email"},
      {"a\u200Db@c.org", "email"},
      {"a\u203Fb@c.org", "email"},
      {"\u0661@x.org", "email"},
      // And one that PCRE2's \w takes but the word class does not: superscript two is a number, not alphabetic.
      {"a\u00B2@b.org", "text"},
  });
}

TEST(Classify, IpAddressesAndDigitGroups) {
  expect_all({
      {"192.168.0.1", "ip"},
      {"999.999.999.999", "ip"},
      {"0.0.0.0", "ip"},
      {"\u0661\u0669\u0662.\u0661\u0666\u0668.\u0660.\u0661", "ip"},  // Arabic-Indic digits
      {"1.2.3.4.5", "phone"},
      {"1234.1.1.1", "phone"},
      {"1.2.3", "text"},
  });
}

TEST(Classify, HostNamesAndFileNames) {
  expect_all({
      {"example.com", "url"},
      {"www.example.com", "url"},
      {"EXAMPLE.COM", "url"},
      {"Sub.Example.Co.Uk", "url"},
      {"my-site.io", "url"},
      {"1.2.3.4.com", "url"},
      {"example.abcdefghijklmnopqrstuvwx", "url"},  // last label of 24 letters
      {"example.abcdefghijklmnopqrstuvwxy", "text"},
      {"\u212Aelvin.com", "url"},  // the Kelvin sign folds onto k
      {"readme.md", "text"},
      {"NOTES.TXT", "text"},
      {"photo.JpEg", "text"},
      {"Cargo.toml", "text"},
      {"archive.tar.zip", "text"},
      {"song.mp3", "text"},
      {"a.b", "text"},
      {"example.c", "text"},
      {"localhost", "text"},
      {".example.com", "text"},
      {"example.com.", "text"},
      {"a..b.com", "text"},
      {"exa_mple.com", "text"},
  });
}

TEST(Classify, Colours) {
  expect_all({
      {"#fff", "color"},   {"#FFF", "color"},    {"#a1B2c3", "color"}, {"#123", "color"},   {"#123456", "color"},
      {"bad", "color"},    {"cab", "color"},     {"fed", "color"},     {"facade", "color"}, {"FACADE", "color"},
      {"abc123", "color"}, {"123", "number"},    {"123456", "number"}, {"#12", "text"},     {"#1234", "text"},
      {"#12345", "text"},  {"#1234567", "text"}, {"#", "text"},        {"#ggg", "text"},    {"deadbeef", "text"},
      {"ab", "text"},
  });
}

TEST(Classify, NumbersAndPhones) {
  expect_all({
      {"42", "number"},
      {"-42", "number"},
      {"3.14", "number"},
      {"3,14", "number"},
      {"-0,5", "number"},
      {"1234567", "number"},  // seven digits: the number test comes before the phone test
      {"12345678901234567890", "number"},
      {"\u0664\u0662", "number"},
      {"1,234,567", "text"},
      {"1.", "text"},
      {"-", "text"},
      {"+42", "text"},
      {"1.234.567", "phone"},
      {"+1 (555) 123-4567", "phone"},
      {"+1 555 123 4567", "phone"},
      {"2024-01-15", "phone"},
      {"-------", "phone"},
      {".......", "phone"},
      {"......", "text"},
      {"12-34", "text"},
      {"555\u0085123\u00854567", "phone"},  // NEL and the vertical tab are white space
      {"555\v123\v4567", "phone"},
  });
}

TEST(Classify, Equations) {
  expect_all({
      {"\\frac{1}{2}", "equation"},
      {"\\sqrt x", "equation"},
      {"\\sum", "equation"},
      {"\\begin{align}", "equation"},
      {"see \\int-1", "equation"},
      {"\\alphabet", "text"},
      {"\\int2", "text"},
      {"\\alpha_1", "text"},
      {"\\beta\u0301", "text"},  // a combining mark is part of the word
      {"\\sum\u2160", "text"},
      {"\\sum\u00B2", "equation"},
      {"\\gamma", "text"},
      {"$x$", "equation"},
      {"costs $5 and $10", "equation"},
      {"$$$", "equation"},
      {"$a\rb$", "equation"},  // "." takes everything but a line feed
      {"$a\u0085b$", "equation"},
      {"$a\u2028b$", "equation"},
      {"$5", "text"},
      {"$$", "text"},
      {"$a\nb$", "text"},
      {"$5\r\n$6", "text"},
  });
}

TEST(Classify, CodeMarkers) {
  expect_all({
      {"let x = 5;", "code"},
      {"xs.map(x => x * 2)", "code"},
      {"fn main() {}", "code"},
      {"def foo():", "code"},
      {"function f() {}", "code"},
      {"const x = 1", "code"},
      {"import os", "code"},
      {"class Foo", "code"},
      {"};", "code"},
      {"the outlet is broken", "code"},  // markers are substrings, not words
      {"a subclass here", "code"},
      {"Let it be", "text"},
      {"Function over form", "text"},
      {"letters", "text"},
      {"hello world", "text"},
  });
  EXPECT_TRUE(classify::looks_like_code("  let "));
  EXPECT_FALSE(classify::looks_like_code("let"));  // it does not trim, and the marker needs its blank
  EXPECT_FALSE(classify::looks_like_code(""));
}

TEST(Classify, SurroundingWhiteSpaceIsIgnored) {
  const std::vector<std::string> texts = {"https://example.com", "a@b.co", "10.0.0.1", "example.com", "#fff", "-1.5",
                                          "+1 555 0100",         "$x$",    "let x",    "plain words", ""};
  const std::vector<std::string> spaces = {" ", "\t\n", "\u0085", "\v", "\u00A0", "\u3000", "\u2028 \r\n"};
  for (const auto& t : texts) {
    const std::string bare = classify::classify(t);
    for (const auto& s : spaces) {
      EXPECT_EQ(classify::classify(s + t + s), bare) << "text: \"" << t << "\"";
    }
  }
  EXPECT_STREQ(classify::classify(std::string_view()), "text");
  EXPECT_STREQ(classify::classify(" \t\n\u3000"), "text");
}

TEST(Classify, IllFormedUtf8IsReadWithReplacementCharacters) {
  expect_all({
      {std::string("https://a\xFF") + "b", "url"},
      {"\xFF", "text"},
      {"\xC0\x80", "text"},
      {std::string("12\xFF") + "34", "text"},
      {std::string("\xE2\x80") + "42", "text"},
      {std::string("\xF0\x9F\x98 let x"), "code"},
  });
}

TEST(Classify, LongInputsTakeTheRightCategory) {
  constexpr size_t ten_mb = 10 << 20;
  expect_all({
      {repeat("1234567890", ten_mb), "number"},
      {repeat("$", ten_mb), "equation"},
      {repeat("a@", ten_mb), "text"},
      {repeat("a.", ten_mb) + "com", "url"},
      {repeat("1.", ten_mb), "phone"},
      {repeat("\\", ten_mb), "text"},
      {repeat("$a\n", ten_mb), "text"},
      {repeat("x", ten_mb) + "@example.org", "email"},
      {"https://example.com/" + repeat("a", ten_mb), "url"},
      {repeat("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ", ten_mb), "text"},
  });
}

TEST(Classify, ConcurrentFirstUseGivesTheSameAnswers) {
  // The patterns are compiled by whichever thread comes first; every thread must see them whole.
  const std::vector<Case> cases = {{"https://a.b", "url"}, {"a@b.cd", "email"}, {"1.2.3.4", "ip"},
                                   {"a.de", "url"},        {"-3", "number"},    {"$y$", "equation"}};
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& c : cases) wrong[t] += classify::classify(c.text) != c.expected;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
