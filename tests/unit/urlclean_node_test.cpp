// The cleaner against the same algorithm written on Node's built-in URL and URLSearchParams
// (urlclean_reference.js), over generated addresses. Node's URL follows the same standard, so every answer must agree.
// Node 20 lags the standard on "^" in paths, "xn--" labels and a few newer IDNA mappings: the generator avoids them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tempdir.h"
#include "urlclean.h"

namespace {

using nlohmann::json;

// Draws the parts of an address from tables of interesting pieces.
class AddressGenerator {
 public:
  explicit AddressGenerator(uint32_t seed) : rng_(seed) {}

  std::string next() {
    std::string s;
    if (chance(8)) {
      s = host();  // a bare host, no scheme
    } else {
      s = pick(SCHEMES);
      s += pick(SCHEME_SEPARATORS);
      if (chance(10)) s += pick(USERINFO);
      s += host();
      if (chance(25)) s += pick(PORTS);
    }
    if (chance(70)) s += pick(PATHS);
    if (chance(85)) s += query();
    if (chance(30)) s += pick(FRAGMENTS);
    if (chance(25)) {
      const int count = 1 + static_cast<int>(rng_() % 3);
      for (int i = 0; i < count; ++i) insert_noise(s);
    }
    if (chance(15)) s = pick(OUTER) + s + pick(OUTER);
    return s;
  }

 private:
  static constexpr std::array<const char*, 9> SCHEMES = {"https", "http", "https", "http",  "HTTPS",
                                                         "Http",  "ftp",  "ws",    "mailto"};
  static constexpr std::array<const char*, 6> SCHEME_SEPARATORS = {"://", "://", "://", ":", ":/", ":\\\\"};
  static constexpr std::array<const char*, 4> USERINFO = {"user@", "user:pass@", "u%40x:p@", ":@"};
  static constexpr std::array<const char*, 24> HOSTS = {
      "example.com",       "EXAMPLE.COM", "Www.Example.Org", "shop.example.co.uk",
      "bücher.de",         "BÜCHER.DE",   "münchen.example", "пример.рф",
      "例え.テスト",       "faß.de",      "ex%41mple.com",   "a..b",
      "192.168.0.1",       "0x7f.1",      "127.1",           "3232235777",
      "0300.0250.0.1",     "[::1]",       "[2001:DB8::1]",   "[::ffff:192.0.2.1]",
      "[1:2:3:4:5:6:7:8]", "localhost",   "a-b.example",     "256.256.256.256"};
  static constexpr std::array<const char*, 7> PORTS = {":80", ":443", ":8080", ":0", ":65535", ":", ":99999"};
  static constexpr std::array<const char*, 12> PATHS = {"",           "/",           "/a/b",     "/a/../b",
                                                        "/%7Euser/x", "/p ath",      "/ä/ö",     "/a%2Fb",
                                                        "/./x/./y",   "/index.html", "//double", "/a\\b"};
  static constexpr std::array<const char*, 25> ORDINARY_NAMES = {
      "id",      "q",  "page", "ref",  "utm",   "utmsource", "fbclidx", "_gac",   "GA", "ä",    "",  "x y",      "a+b",
      "na%20me", "mc", "pk",   "trk_", "scid2", "Id",        "%C3%A4",  "s_cid_", "%",  "ga-x", "€", "fb_action"};
  static constexpr std::array<const char*, 46> TRACKING = {"utm_source",
                                                           "utm_medium",
                                                           "utm_campaign",
                                                           "pk_kwd",
                                                           "piwik_x",
                                                           "matomo_y",
                                                           "mtm_z",
                                                           "ga_a",
                                                           "mc_cid",
                                                           "oly_enc_id",
                                                           "hsa_acc",
                                                           "__hstc",
                                                           "__hs",
                                                           "vero_id",
                                                           "fbclid",
                                                           "gclid",
                                                           "dclid",
                                                           "gbraid",
                                                           "wbraid",
                                                           "msclkid",
                                                           "twclid",
                                                           "igshid",
                                                           "yclid",
                                                           "_hsenc",
                                                           "_hsmi",
                                                           "_ga",
                                                           "_gl",
                                                           "mkt_tok",
                                                           "wickedid",
                                                           "scid",
                                                           "s_cid",
                                                           "elqtrack",
                                                           "elqtrackid",
                                                           "hsctatracking",
                                                           "mibextid",
                                                           "fb_action_ids",
                                                           "fb_action_types",
                                                           "fb_source",
                                                           "action_object_map",
                                                           "action_type_map",
                                                           "action_ref_map",
                                                           "oft_id",
                                                           "oft_k",
                                                           "oft_lk",
                                                           "vgo_ee",
                                                           "trk_sid"};
  static constexpr std::array<const char*, 26> VALUES = {
      "1", "",    "a b", "a+b", "%20", "%FF", "%C3%A9", "%E2%82", "/path~", "é",    "x=y",  "%",   "%zz",
      "😀", "'q'", "<>",  "\"",  "`",   "{}",  "|^",     "%c3%a9", "a%2Bb",  "*-._", "!$()", "%00", "%F0%9F%98%80"};
  static constexpr std::array<const char*, 7> FRAGMENTS = {"#frag", "#a?b=c", "#utm_source=x", "#ü x",
                                                           "#",     "#%20",   "#a#b"};
  static constexpr std::array<const char*, 12> NOISE = {" ",    "\t",     "\n",     "\r",     "\x01",   "\x1f",
                                                        "\x7f", "\u00A0", "\u2003", "\u0085", "\u3000", "  "};
  static constexpr std::array<const char*, 7> OUTER = {"", " ", "\n", "\t ", "\u00A0", "\u2028", "\u3000"};

  bool chance(unsigned percent) { return rng_() % 100 < percent; }

  template <size_t N>
  std::string pick(const std::array<const char*, N>& table) {
    return table[rng_() % N];
  }

  std::string host() { return pick(HOSTS); }

  std::string name() {
    std::string n = chance(45) ? pick(TRACKING) : pick(ORDINARY_NAMES);
    if (chance(25))  // random case
      for (char& c : n)
        if (c >= 'a' && c <= 'z' && chance(50)) c = static_cast<char>(c - 'a' + 'A');
    if (chance(10)) {  // percent-encode some ASCII letters
      std::string encoded;
      for (char c : n) {
        if (((c >= 'a' && c <= 'z') || c == '_') && chance(40)) {
          static constexpr char UPPER[] = "0123456789ABCDEF", LOWER[] = "0123456789abcdef";
          const char* hex = chance(50) ? UPPER : LOWER;
          encoded += '%';
          encoded += hex[static_cast<uint8_t>(c) >> 4];
          encoded += hex[static_cast<uint8_t>(c) & 0xF];
        } else {
          encoded += c;
        }
      }
      n = encoded;
    }
    return n;
  }

  std::string query() {
    std::string q = "?";
    if (chance(5)) return q;
    const int pairs = 1 + static_cast<int>(rng_() % 6);
    for (int i = 0; i < pairs; ++i) {
      if (i) q += chance(10) ? "&&" : "&";
      const std::string n = name();
      // Sometimes the same name again, to check that repeats stay.
      q += (i && chance(10)) ? q.substr(1, q.find_first_of("=&", 1) - 1) : n;
      if (!chance(15)) q += "=" + pick(VALUES);
    }
    if (chance(5)) q += "&";
    return q;
  }

  // Inserts a blank or control character at a character boundary.
  void insert_noise(std::string& s) {
    size_t at = rng_() % (s.size() + 1);
    while (at < s.size() && (static_cast<uint8_t>(s[at]) & 0xC0) == 0x80) ++at;
    s.insert(at, pick(NOISE));
  }

  std::mt19937 rng_;
};

std::filesystem::path reference_script() {
  return std::filesystem::path(__FILE__).parent_path() / "urlclean_reference.js";
}

TEST(urlclean, AgreesWithNodeUrl) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed: no reference run";

  AddressGenerator generator(20240611);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(generator.next());

  testsupport::TempDir dir;
  const auto in = dir.path() / "texts.json", out = dir.path() / "cleaned.json";
  std::ofstream(in) << json(texts).dump();
  const std::string command =
      "node '" + reference_script().string() + "' < '" + in.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream result(out);
  const json expected = json::parse(result);
  ASSERT_EQ(expected.size(), texts.size());

  int cleaned = 0, mismatches = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto ours = urlclean::clean(texts[i]);
    const std::optional<std::string> node =
        expected[i].is_null() ? std::nullopt : std::optional<std::string>(expected[i].get<std::string>());
    if (node) ++cleaned;
    if (ours != node && ++mismatches <= 50) {
      ADD_FAILURE() << "text " << json(texts[i]).dump() << "\n  ours: " << (ours ? json(*ours).dump() : "nothing")
                    << "\n  node: " << (node ? json(*node).dump() : "nothing");
    }
  }
  std::cout << "[ node     ] " << texts.size() << " addresses, " << cleaned << " with a cleaned form, " << mismatches
            << " disagreements" << std::endl;
  ::testing::Test::RecordProperty("addresses", static_cast<int>(texts.size()));
  EXPECT_EQ(mismatches, 0);
  // The generator must reach both outcomes in earnest.
  EXPECT_GT(cleaned, 5000);
  EXPECT_GT(static_cast<int>(texts.size()) - cleaned, 2000);
}

// Long texts of the shapes that the cleaner streams or cuts into pieces (many pairs, long names, many path segments
// and dot segments, long hosts that ICU takes in pieces, blanks and controls everywhere), each built from repeated
// units with a little variation, against the same reference. Node does not apply the Bidi rule to hosts, so the
// hosts here keep it; url_host_test checks the ones that break it.
std::vector<std::string> long_texts() {
  std::mt19937 rng(4242);
  auto pick = [&rng](const std::vector<std::string>& units) { return units[rng() % units.size()]; };
  auto build = [&](std::string head, const std::vector<std::string>& units, size_t bytes, std::string tail) {
    while (head.size() < bytes) head += pick(units);
    return head + tail;
  };
  constexpr size_t K = 1024;
  const std::vector<std::string> pairs = {"id=1&",          "utm_source=x&", "UTM_A=%20&", "%75tm_b=c&",  "q=a+b&",
                                          "\u00C9=\u00E9&", "fbclid=y&",     "FbClId&",    "&",           "==&",
                                          "x=%FF&",         "\u212Aey=1&",   "mc_cid=1&",  "e=\u20AC~!&", "\"<>`=^|&"};
  const std::vector<std::string> segments = {"a/", "../",      "./",   "%2e/",  "%2E%2e/", "/",
                                             "\\", "b\u00FC/", "x y/", ".%2e/", "c%2F/",   "\"/"};
  const std::vector<std::string> labels = {"b\u00FCcher.", "\u043F\u0440\u0438\u043C\u0435\u0440.",
                                           "ab.",          "xy-z.",
                                           "\u4F8B.",      "B\u00DCCHER\uFF0E",
                                           "faS.",         "m\u00FCnchen\u3002"};
  const std::vector<std::string> right_to_left = {"\u05D0\u05D1.", "\u05D2.", "\u0627\u0644.", "\u05D3\u05D4\u05D5."};
  std::vector<std::string> texts;
  for (size_t size : {3 * K, 40 * K, 300 * K}) {
    texts.push_back(build("https://example.com/p?", pairs, size, "#frag"));
    texts.push_back(build("HTTP://Example.COM/?", pairs, size, ""));
    texts.push_back(build("https://example.com/?q=", {"a", "\t", "\n", " ", "%41", "+", "\u00A0"}, size, "&utm_x=1"));
    texts.push_back(build("https://example.com/", segments, size, "?a=1&utm_b=2"));
    texts.push_back(build("https://example.com", segments, size, "?a=1#x"));
    texts.push_back("https://" + build("", labels, size, "com") + "/?a=1&gclid=2");
    texts.push_back("https://" + build("", labels, size, "de.") + "/?a=1");
    texts.push_back("https://" + build("", right_to_left, size, "\u05D0") + "/?a=1&gclid=2");
    texts.push_back("https://" + build("", right_to_left, size / 2, "") + build("", labels, size / 2, "com") + "/?a=1");
    texts.push_back(build("https://", {"u:p@", "@", "%40:", ":"}, size, "host/?a=1"));
    texts.push_back(build("https://example.com/?a=1#", {"\"", " ", "\u20AC", "#", "?"}, size, ""));
    texts.push_back(build("https://example.com/build?id=7\n", {"12:00 INFO done\n", "utm_x=1&y=2 ", "\t"}, size, ""));
  }
  return texts;
}

TEST(urlclean, AgreesWithNodeUrlOnLongTexts) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed: no reference run";
  const std::vector<std::string> texts = long_texts();
  testsupport::TempDir dir;
  const auto in = dir.path() / "texts.json", out = dir.path() / "cleaned.json";
  std::ofstream(in) << json(texts).dump();
  const std::string command =
      "node '" + reference_script().string() + "' < '" + in.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream result(out);
  const json expected = json::parse(result);
  ASSERT_EQ(expected.size(), texts.size());
  // The start of a long text, cut at a character boundary.
  auto start = [](const std::string& s, size_t bytes) {
    if (s.size() <= bytes) return s;
    while (bytes > 0 && (static_cast<uint8_t>(s[bytes]) & 0xC0) == 0x80) --bytes;
    return s.substr(0, bytes) + "...";
  };
  int cleaned = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto ours = urlclean::clean(texts[i]);
    const std::optional<std::string> node =
        expected[i].is_null() ? std::nullopt : std::optional<std::string>(expected[i].get<std::string>());
    if (node) ++cleaned;
    if (ours != node) {
      ADD_FAILURE() << "text " << i << " of " << texts[i].size() << " bytes: " << json(start(texts[i], 80)).dump()
                    << "\n  ours: "
                    << (ours ? json(start(*ours, 200)).dump() + " (" + std::to_string(ours->size()) + " bytes)"
                             : "nothing")
                    << "\n  node: "
                    << (node ? json(start(*node, 200)).dump() + " (" + std::to_string(node->size()) + " bytes)"
                             : "nothing");
    }
  }
  EXPECT_GT(cleaned, static_cast<int>(texts.size()) / 2);
}

}  // namespace
