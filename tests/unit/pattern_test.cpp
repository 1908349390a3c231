// The pattern wrapper: where its meaning differs from PCRE2's defaults, and how it treats bytes and failures.
#include "pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using pattern::Pattern;

struct Case {
  std::string text;
  bool matches;
};

void expect_all(const char* source, const std::vector<Case>& cases) {
  const Pattern p(source);
  for (const auto& c : cases) EXPECT_EQ(p.search(c.text), c.matches) << source << " on \"" << c.text << "\"";
}

TEST(Pattern, WordClass) {
  expect_all("^[" PATTERN_WORD "]+$", {
                                          {"abc_123", true},
                                          {"e\u0301", true},          // combining mark
                                          {"\u2160\u2161", true},     // letter numbers
                                          {"a\u200Db\u200Cc", true},  // join controls
                                          {"a\u203Fb", true},         // connector punctuation
                                          {"\u24B6", true},           // circled letter: alphabetic, not a letter
                                          {"\u0661\u0662", true},     // Arabic-Indic digits
                                          {"\u00B2", false},          // superscript two: a number, not a digit
                                          {"\u00BD", false},
                                          {"a-b", false},
                                      });
}

TEST(Pattern, SpaceAndDigitClasses) {
  expect_all("^[" PATTERN_SPACE "]+$", {
                                           {" \t\n\v\f\r", true},
                                           {"\u0085", true},
                                           {"\u00A0\u2028\u3000", true},
                                           {"\u200B", false},
                                           {"\u180E", false},
                                       });
  expect_all("^" PATTERN_DIGIT "+$", {
                                         {"0123456789", true},
                                         {"\u0660\u0669\u06F4\u0966", true},
                                         {"\u2160", false},
                                         {"\u00B2", false},
                                     });
}

TEST(Pattern, DollarIsTheVeryEnd) {
  expect_all("^a$", {{"a", true}, {"a\n", false}, {"a\r\n", false}, {"b\na", false}});
}

TEST(Pattern, DotExcludesOnlyLineFeed) {
  expect_all("^a.b$", {{"a\nb", false}, {"a\rb", true}, {"a\u0085b", true}, {"a\u2028b", true}, {"a\u00E9b", true}});
}

TEST(Pattern, CaselessBySimpleFolding) {
  expect_all("(?i)^sk[a-z]+$", {
                                   {"SKab", true},
                                   {"s\u212Aab", true},       // Kelvin sign
                                   {"\u017Fkab", true},       // long s
                                   {"sk\u212A\u017F", true},  // ... also in a class
                                   {"sk\u0130", false},       // capital I with dot has no simple folding onto i
                                   {"sk\u0131", false},       // nor the dotless i
                               });
}

TEST(Pattern, BadSourceIsAFault) {
  EXPECT_THROW(Pattern("(unclosed"), std::logic_error);
}

TEST(Pattern, ResultsOtherThanMatchOrNoMatchAreFaults) {
  // A repeated group that can backtrack keeps one JIT stack frame per turn and runs out on a long text: that must
  // surface, never read as "no match".
  const Pattern p("^(?:a|b(?!c))*$");
  EXPECT_TRUE(p.search("abab"));
  EXPECT_THROW(p.search(std::string(1 << 20, 'a')), std::logic_error);
}

TEST(Pattern, LazyCompilesOnFirstSearchOnly) {
  // Static like the modules' own: a compiled Lazy is never freed.
  static const pattern::Lazy never_used("(unclosed");  // would throw if it were compiled
  static const pattern::Lazy lazy("^x+$");
  EXPECT_TRUE(lazy.search("xxx"));
  EXPECT_FALSE(lazy.search("xyx"));
  EXPECT_THROW(never_used.search("x"), std::logic_error);
}

}  // namespace
