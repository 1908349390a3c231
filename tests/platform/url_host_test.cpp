// Long domains, which the URL module hands to ICU in pieces of whole labels: the result must be the one of the whole
// domain, including the Bidi rule, which ties labels in different pieces together.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url.h"

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

std::optional<std::string> hostname_of(const std::string& domain) {
  auto parsed = url::parse("https://" + domain + "/");
  if (!parsed) return std::nullopt;
  return url::hostname(*parsed);
}

TEST(url, LongDomainsAreConvertedAsAWhole) {
  const std::string many = repeat("bücher.", 400);  // about 3 KB: several pieces
  const std::string many_ascii = repeat("xn--bcher-kva.", 400);
  const std::string hebrew = "\u05D0\u05D1";  // a right-to-left label
  const std::string hebrew_ascii = "xn--4dbc";
  const struct {
    const char* what;
    std::string domain;
    std::optional<std::string> expected;
  } cases[] = {
      {"many labels", many + "com", many_ascii + "com"},
      {"ideographic and full-width full stops", repeat("bücher\u3002", 200) + repeat("bücher\uFF0E", 200) + "com",
       many_ascii + "com"},
      {"trailing full stop", many + "com.", many_ascii + "com."},
      {"right-to-left label at the end", many + hebrew, many_ascii + hebrew_ascii},
      {"a label starting with a digit, no right-to-left label", "1a." + many + "com", "1a." + many_ascii + "com"},
      // In a domain with a right-to-left label every label must keep the Bidi rule, however far apart they are.
      {"digit-first label far before a right-to-left label", "1a." + many + hebrew, std::nullopt},
      {"right-to-left label far before a digit-first label", hebrew + "." + many + "1a", std::nullopt},
      {"right-to-left label first", hebrew + "." + many + "com", hebrew_ascii + "." + many_ascii + "com"},
      {"right-to-left labels in every piece", repeat(hebrew + ".", 300) + many + hebrew,
       repeat(hebrew_ascii + ".", 300) + many_ascii + hebrew_ascii},
      {"right-to-left label in the middle", many + hebrew + "." + many + "com",
       many_ascii + hebrew_ascii + "." + many_ascii + "com"},
      {"digit-first label far after a right-to-left label in the middle", many + hebrew + "." + many + "1a",
       std::nullopt},
      {"digit-first label far before a right-to-left label in the middle", "1a." + many + hebrew + "." + many + "com",
       std::nullopt},
      {"digit-first label right before a right-to-left label", many + "1a." + hebrew + "." + many + "com",
       std::nullopt},
      {"European and Arabic digits in one right-to-left label", many + "\u05D01\u0661." + many + "com", std::nullopt},
      {"disallowed code point in a later piece", many + "a\u2FF0b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hostname_of(c.domain), c.expected) << c.what;
}

// A long domain of one label repeated converts as that label does in a short one, whatever the label maps to.
TEST(url, LongDomainsOfOneLabelConvertAsItsShortForm) {
  const char* labels[] = {"b\u00FCcher",  "\u00DF",       "\u337F",        "\u2163",
                          "\u05D0\u05D1", "\u0627\u0661", "a\u00AD\u00AD", "\U0001F600"};
  for (const char* label : labels) {
    const auto short_form = hostname_of(std::string(label) + ".com");
    ASSERT_TRUE(short_form.has_value()) << label;
    const std::string ascii = short_form->substr(0, short_form->size() - 4);
    EXPECT_EQ(hostname_of(repeat(std::string(label) + ".", 2000) + "com"), repeat(ascii + ".", 2000) + "com") << label;
  }
}

}  // namespace
