// The URL module against the web-platform-tests URL data, read from the JSON files as they come.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "url.h"

namespace {

using nlohmann::json;

json load(const std::string& name) {
  const std::string path = std::string(QS_SOURCE_DIR) + "/tests/platform/wpt-url/" + name;
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  return json::parse(file);
}

void report(const std::string& file, int ran, int skipped = 0) {
  std::cout << "[ wpt-url  ] " << file << ": " << ran << " cases ran";
  if (skipped) std::cout << ", " << skipped << " skipped";
  std::cout << std::endl;
  ::testing::Test::RecordProperty("cases_ran", ran);
  if (skipped) ::testing::Test::RecordProperty("cases_skipped", skipped);
}

// Every case: inputs that must fail fail, and every other input gives the expected href and components.
TEST(url, UrlTestData) {
  int ran = 0;
  for (const auto& test : load("urltestdata.json")) {
    if (test.is_string()) continue;  // a comment
    ++ran;
    const std::string input = test["input"];
    const std::string where = "input <" + input + "> base <" + test["base"].dump() + ">";
    std::optional<url::Url> parsed;
    if (test["base"].is_null()) {
      parsed = url::parse(input);
    } else {
      auto base = url::parse(test["base"].get<std::string>());
      if (base) parsed = url::parse(input, *base);
    }
    if (test.value("failure", false)) {
      EXPECT_FALSE(parsed.has_value()) << where << " parsed as <" << (parsed ? url::serialize(*parsed) : "") << ">";
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << where << " failed to parse; expected <" << test["href"].get<std::string>() << ">";
      continue;
    }
    const url::Url& u = *parsed;
    EXPECT_EQ(url::serialize(u), test["href"]) << where;
    EXPECT_EQ(url::protocol(u), test["protocol"]) << where;
    EXPECT_EQ(u.username, test["username"]) << where;
    EXPECT_EQ(u.password, test["password"]) << where;
    EXPECT_EQ(url::host(u), test["host"]) << where;
    EXPECT_EQ(url::hostname(u), test["hostname"]) << where;
    EXPECT_EQ(url::port(u), test["port"]) << where;
    EXPECT_EQ(url::pathname(u), test["pathname"]) << where;
    EXPECT_EQ(url::search(u), test["search"]) << where;
    EXPECT_EQ(url::hash(u), test["hash"]) << where;
    if (test.contains("origin")) {
      EXPECT_EQ(url::origin(u), test["origin"]) << where;
    }
    // The query read as form pairs and written back.
    if (test.contains("searchParams")) {
      EXPECT_EQ(url::form_urlencoded_serialize(url::query_pairs(u)), test["searchParams"]) << where;
    }
  }
  report("urltestdata.json", ran);
  EXPECT_GT(ran, 800);
}

// Domain to ASCII as the host of an https URL; a null output means the URL fails.
TEST(url, ToAscii) {
  int ran = 0;
  for (const auto& test : load("toascii.json")) {
    if (test.is_string()) continue;
    ++ran;
    const std::string input = test["input"];
    auto parsed = url::parse("https://" + input + "/x");
    if (test["output"].is_null()) {
      EXPECT_FALSE(parsed.has_value()) << "input <" << input << "> gave host <" << (parsed ? url::host(*parsed) : "")
                                       << ">";
      continue;
    }
    const std::string output = test["output"];
    if (!parsed) {
      ADD_FAILURE() << "input <" << input << "> failed; expected <" << output << ">";
      continue;
    }
    EXPECT_EQ(url::host(*parsed), output) << input;
    EXPECT_EQ(url::hostname(*parsed), output) << input;
    EXPECT_EQ(url::pathname(*parsed), "/x") << input;
    EXPECT_EQ(url::serialize(*parsed), "https://" + output + "/x") << input;
  }
  report("toascii.json", ran);
  EXPECT_GT(ran, 80);
}

// The query and the fragment of a URL whose page is in UTF-8. The module encodes queries in UTF-8 only, so the
// outputs for legacy encodings (big5, euc-kr, ...) do not apply and are counted as skipped.
TEST(url, PercentEncoding) {
  int ran = 0, skipped = 0;
  for (const auto& test : load("percent-encoding.json")) {
    if (test.is_string()) continue;
    const std::string input = test["input"];
    for (const auto& [encoding, expected] : test["output"].items()) {
      if (encoding != "utf-8") {
        ++skipped;
        continue;
      }
      ++ran;
      auto parsed = url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
      ASSERT_TRUE(parsed.has_value()) << input;
      EXPECT_EQ(url::search(*parsed), "?" + expected.get<std::string>()) << input;
      EXPECT_EQ(url::hash(*parsed), "#" + expected.get<std::string>()) << input;
    }
  }
  report("percent-encoding.json", ran, skipped);
  EXPECT_GT(ran, 5);
}

}  // namespace
