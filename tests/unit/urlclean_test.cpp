// The tracking-parameter cleaner on the real URL module.
#include "urlclean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text.h"

namespace {

struct CleanCase {
  const char* what;
  std::string input;
  std::optional<std::string> expected;
};

const std::optional<std::string> NOTHING;

TEST(urlclean, Clean) {
  const CleanCase cases[] = {
      // What the cleaner is for.
      {"trackers go, ordinary pair and fragment stay",
       "https://shop.example/item/42?id=5&utm_source=news&fbclid=Ab1#reviews",
       "https://shop.example/item/42?id=5#reviews"},
      {"only trackers: no \"?\" left", "https://example.com/p?utm_source=a&gclid=b", "https://example.com/p"},
      {"only trackers, fragment kept", "https://example.com/p?utm_medium=x#top", "https://example.com/p#top"},
      {"order and repeats kept", "https://e.com/?a=1&utm_medium=x&b=2&a=3", "https://e.com/?a=1&b=2&a=3"},
      {"http too", "http://e.com/x?mc_cid=1&q=z", "http://e.com/x?q=z"},
      {"IPv6 host and port kept", "http://[::1]:8080/?utm_source=x&k=v", "http://[::1]:8080/?k=v"},

      // No query, no pairs, nothing changed.
      {"no query", "https://example.com/p", NOTHING},
      {"no query, fragment", "https://example.com/p#x", NOTHING},
      {"\"?\" alone", "https://example.com/p?", NOTHING},
      {"only \"&\"", "https://example.com/p?&&&", NOTHING},
      {"\"?\" inside the fragment is no query", "https://example.com/p#a?utm_source=x", NOTHING},
      {"already clean and normal", "https://example.com/p?a=1&b=2#f", NOTHING},
      {"\"+\" is already the normal blank", "https://e.com/?q=a+b", NOTHING},

      // Normalisation alone gives a result.
      {"upper-case scheme and host", "HTTPS://EXAMPLE.COM/p?a=1", "https://example.com/p?a=1"},
      {"empty path gains \"/\"", "https://example.com?a=1", "https://example.com/?a=1"},
      {"default port dropped", "https://example.com:443/p?a=1", "https://example.com/p?a=1"},
      {"%20 in a value becomes +", "https://e.com/?q=a%20b", "https://e.com/?q=a+b"},
      {"pair without \"=\" gains one", "https://e.com/?flag&a=1", "https://e.com/?flag=&a=1"},
      {"\"/\" and \"~\" in a value encoded", "https://e.com/?next=/a/b~c", "https://e.com/?next=%2Fa%2Fb%7Ec"},
      {"invalid UTF-8 escapes become U+FFFD", "https://e.com/?x=%FF%C3", "https://e.com/?x=%EF%BF%BD%EF%BF%BD"},
      {"valid UTF-8 escapes in upper case stay", "https://e.com/?x=%C3%A9", NOTHING},
      {"lower-case escapes come back upper case", "https://e.com/?x=%c3%a9", "https://e.com/?x=%C3%A9"},
      {"bytes that are not UTF-8 read as U+FFFD", "https://e.com/\xFF?a=1", "https://e.com/%EF%BF%BD?a=1"},
      {"IDN host to Punycode", "https://BÜCHER.de/?a=1", "https://xn--bcher-kva.de/?a=1"},

      // Names are decoded and lower-cased before the comparison.
      {"mixed-case prefix", "https://e.com/?UTM_Source=x&a=1", "https://e.com/?a=1"},
      {"upper-case exact name", "https://e.com/?a=1&FBCLID=z", "https://e.com/?a=1"},
      {"percent-encoded name", "https://e.com/?%75tm_source=x&%46bclid=y&a=1", "https://e.com/?a=1"},
      {"\"+\" in a name is a blank, not \"_\"", "https://e.com/?utm+source=1&a=1", NOTHING},
      {"escaped \"_\" in a name", "https://e.com/?utm%5Fsource=1&a=1", "https://e.com/?a=1"},

      // Other schemes and bare hosts.
      {"ftp", "ftp://e.com/?utm_source=x", NOTHING},
      {"mailto", "mailto:a@b.example?utm_source=x", NOTHING},
      {"bare host", "www.example.com/?utm_source=x", NOTHING},
      {"bare host, no path", "example.com?gclid=1", NOTHING},
      {"plain text", "just some words", NOTHING},
      {"empty", "", NOTHING},

      // White space around and inside the text.
      {"trimmed, nothing else to do", "  https://e.com/?a=1 \n", NOTHING},
      {"Unicode white space around", "\u00A0https://e.com/?a=1&gclid=2\u2003", "https://e.com/?a=1"},
      {"blanks after the address join the query", "https://e.com/?a=1 and more", "https://e.com/?a=1+and+more"},
      {"tabs and line breaks removed by the parser", "https://exa\tmple.com/?a=1&utm\n_source=x\r",
       "https://example.com/?a=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlclean::clean(c.input), c.expected) << c.what << ": <" << c.input << ">";
  }
}

TEST(urlclean, IsTracking) {
  const struct {
    const char* name;
    bool tracking;
  } cases[] = {
      {"utm_source", true},
      {"UTM_CAMPAIGN", true},
      {"__hs", true},
      {"__hstc", true},
      {"__HSfoo", true},
      {"_hsenc", true},
      {"_ga", true},
      {"ga_x", true},
      {"trk_sid", true},
      {"fbclid", true},
      {"FbClId", true},
      // The Kelvin sign lower-cases to "k" under the full mapping.
      {"m\u212At_tok", true},
      {"fbclidx", false},  // an exact entry with more behind it
      {"_gac", false},
      {"_gl_x", false},
      {"utm", false},  // a prefix without its underscore
      {"utmsource", false},
      {"hsa", false},
      {"__h", false},
      {"", false},
      {"id", false},
      // U+0130 lower-cases to "i" and a combining dot, so this is not "gclid".
      {"gcl\u0130d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(urlclean::is_tracking(c.name), c.tracking) << "<" << c.name << ">";
  // Long names, and ill-formed ones, come back too.
  const std::string mib(size_t{1} << 20, 'x');
  EXPECT_TRUE(urlclean::is_tracking("UTM_" + mib));
  EXPECT_FALSE(urlclean::is_tracking("fbclid" + mib));
  EXPECT_FALSE(urlclean::is_tracking(mib + "fbclid"));
  EXPECT_FALSE(urlclean::is_tracking(std::string(size_t{3} << 20, '\x80')));
  EXPECT_TRUE(urlclean::is_tracking("utm_" + std::string(size_t{3} << 20, '\x80')));
}

// The lists' definition: lower-case the whole name, then compare.
bool is_tracking_by_definition(std::string_view name) {
  static const std::vector<std::string> prefixes = {"utm_", "pk_",  "piwik_", "matomo_", "mtm_", "ga_",
                                                    "mc_",  "oly_", "hsa_",   "__hs",    "vero_"};
  static const std::vector<std::string> exact = {"fbclid",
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
                                                 "trk_contact",
                                                 "trk_msg",
                                                 "trk_module",
                                                 "trk_sid"};
  const std::string lowered = text::lower(name);
  for (const auto& prefix : prefixes)
    if (lowered.starts_with(prefix)) return true;
  return std::find(exact.begin(), exact.end(), lowered) != exact.end();
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The names are compared without lower-casing them whole; every character that could matter must still count.
TEST(urlclean, IsTrackingAgreesWithLowerCasingTheWholeName) {
  // What the comparison relies on: no character outside ASCII lower-cases to anything with ASCII in it, but the Kelvin
  // sign and the capital I with a dot above.
  int differences = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string lowered = text::lower(utf8(c));
    const bool has_ascii =
        std::any_of(lowered.begin(), lowered.end(), [](char b) { return static_cast<uint8_t>(b) < 0x80; });
    if (has_ascii != (c == 0x212A || c == 0x0130) && ++differences <= 20)
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " lower-cases to <" << lowered << ">";
  }
  // Names made of pieces that lower-case in unusual ways, long ones included.
  const std::vector<std::string> pieces = {"utm",    "UTM_",   "_",      "fb",  "CLID", "\u212A", "\u0130", "\u03A3",
                                           "\u00DF", "\u00C9", "a",      "I",   "K",    "__hs",   "gcl",    "id",
                                           "mkt_",   "tok",    "\uFFFD", "%41", "+",    "TRK_",   "sid",    "m"};
  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k) name += pieces[rng() % pieces.size()];
    if (rng() % 50 == 0) name += std::string(100000, 'x');
    if (urlclean::is_tracking(name) != is_tracking_by_definition(name) && ++differences <= 20)
      ADD_FAILURE() << "<" << name.substr(0, 100) << "> of " << name.size() << " bytes";
  }
  EXPECT_EQ(differences, 0);
}

// Inputs far beyond any real link: the cleaner must come back, with the right answer. How long it takes is measured
// by the benchmark.
TEST(urlclean, HugeInputs) {
  const size_t MB = 1 << 20;

  EXPECT_EQ(urlclean::clean(std::string(10 * MB, 'a')), NOTHING);
  EXPECT_EQ(urlclean::clean("https://" + std::string(10 * MB, '@')), NOTHING);
  EXPECT_EQ(urlclean::clean("https://[" + std::string(10 * MB, ':') + "]/?a=1"), NOTHING);
  EXPECT_EQ(urlclean::clean("http://" + std::string(10 * MB, '9') + "/?a=1"), NOTHING);  // IPv4 out of range

  std::string cjk_host;
  for (size_t i = 0; i < 3 * MB; ++i) cjk_host += "\u4e00";
  EXPECT_EQ(urlclean::clean("https://" + cjk_host + "/?a=1"), NOTHING);  // refused by ICU: label far too long

  // A long path of dot segments collapses.
  std::string dots = "https://e.com/a";
  for (size_t i = 0; i < MB; ++i) dots += "/..";
  EXPECT_EQ(urlclean::clean(dots + "?a=1"), "https://e.com/?a=1");

  // A port written with a million leading zeros is still the default port.
  EXPECT_EQ(urlclean::clean("https://e.com:" + std::string(MB, '0') + "443/?a=1"), "https://e.com/?a=1");

  // 100,000 pairs, every other one a tracker.
  std::string query, expected;
  for (int i = 0; i < 100000; ++i) {
    const std::string pair = (i % 2 ? "utm_source=" : "k=") + std::to_string(i);
    query += (i ? "&" : "") + pair;
    if (i % 2 == 0) expected += (expected.empty() ? "" : "&") + pair;
  }
  EXPECT_EQ(urlclean::clean("https://e.com/?" + query), "https://e.com/?" + expected);

  // A million pairs without "=", and a million empty path segments.
  std::string many_pairs = "https://e.com/?a", many_kept = "https://e.com/?a=";
  for (size_t i = 1; i < MB; ++i) {
    many_pairs += "&a";
    many_kept += "&a=";
  }
  EXPECT_TRUE(urlclean::clean(many_pairs + "&utm_a=1") == many_kept);
  const std::string slashes = "https://e.com" + std::string(MB, '/');
  EXPECT_TRUE(urlclean::clean(slashes + "?a=1&utm_a=1") == slashes + "?a=1");

  // Ten megabytes of blanks and tabs inside a link.
  std::string spaced = "https://e.com/?q=";
  for (size_t i = 0; i < 5 * MB; ++i) spaced += " \t";
  const auto result = urlclean::clean(spaced + "end");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "https://e.com/?q=" + std::string(5 * MB, '+') + "end");
}

}  // namespace
