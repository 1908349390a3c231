#include "page.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <tuple>

namespace e2e {

namespace {

// The stylesheet's colours.
constexpr Rgb BACKGROUND{0x16, 0x18, 0x1d};
constexpr Rgb PANEL{0x1e, 0x21, 0x28};
constexpr Rgb BORDER{0x2c, 0x31, 0x3a};
constexpr Rgb CLEAN_BUTTON{0x16, 0x32, 0x4d};

const std::vector<std::pair<std::string, Rgb>>& badge_colours() {
  static const std::vector<std::pair<std::string, Rgb>> colours = {
      {"url", {0x16, 0x32, 0x4d}},      {"email", {0x3a, 0x2a, 0x4d}}, {"code", {0x24, 0x3b, 0x2e}},
      {"equation", {0x4d, 0x3a, 0x16}}, {"color", {0x4d, 0x2a, 0x2a}}, {"plain", {0x2a, 0x2f, 0x3a}},
  };
  return colours;
}

// Entries span the list's width less its 12px padding; x = 14 lies inside every entry and outside the header and
// the search field, which start at x = 16.
constexpr int ENTRY_PROBE_X = 14;
// The middle of the header holds nothing; at this column the first drawn rows are the search field.
constexpr int SEARCH_PROBE_X = 250;
// An entry's own content starts after its border and padding: 12 + 1 + 12.
constexpr int CONTENT_LEFT = 25;
constexpr int CONTENT_RIGHT = 414;

// The main text colour (#e6e8ec), and its anti-aliased cores: light and without a tint. Badge texts, the muted
// colour, the accent and the button's bluish text all fall outside.
bool is_main_text(Rgb c) {
  int lo = std::min({c.r, c.g, c.b}), hi = std::max({c.r, c.g, c.b});
  return lo >= 170 && hi - lo <= 40;
}

// Runs of consecutive numbers, joining runs split by at most `gap` missing numbers.
std::vector<std::pair<int, int>> runs(const std::vector<int>& sorted, int gap) {
  std::vector<std::pair<int, int>> out;
  for (int v : sorted) {
    if (!out.empty() && v - out.back().second <= gap + 1)
      out.back().second = v;
    else
      out.push_back({v, v});
  }
  return out;
}

std::optional<Box> find_text(const Image& img, int top, int bottom) {
  std::vector<int> rows;
  for (int y = top; y <= bottom; ++y)
    for (int x = CONTENT_LEFT; x <= CONTENT_RIGHT; ++x)
      if (is_main_text(img.at(x, y))) {
        rows.push_back(y);
        break;
      }
  auto lines = runs(rows, 3);
  if (lines.empty()) return std::nullopt;
  Box box{CONTENT_RIGHT, lines[0].first, CONTENT_LEFT, lines[0].second};
  for (int y = box.top; y <= box.bottom; ++y)
    for (int x = CONTENT_LEFT; x <= CONTENT_RIGHT; ++x)
      if (is_main_text(img.at(x, y))) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
      }
  return box;
}

std::optional<Box> find_button(const Image& img, int top, int bottom) {
  std::vector<int> rows;
  for (int y = top; y <= bottom; ++y)
    if (near(img.at(CONTENT_LEFT + 5, y), CLEAN_BUTTON)) rows.push_back(y);
  auto found = runs(rows, 0);
  if (found.empty() || found[0].second - found[0].first < 8) return std::nullopt;
  Box box{CONTENT_LEFT, found[0].first, CONTENT_LEFT + 5, found[0].second};
  // Its top padding row holds no text, so the colour there runs to the right edge.
  int y = box.top + 2;
  while (box.right + 1 <= CONTENT_RIGHT && near(img.at(box.right + 1, y), CLEAN_BUTTON)) ++box.right;
  return box;
}

std::string find_badge(const Image& img, int top, int bottom) {
  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = top; y <= bottom; ++y)
    for (int x = CONTENT_LEFT + 1; x <= CONTENT_LEFT + 21; ++x) {
      Rgb c = img.at(x, y);
      if (!near(c, PANEL, 2)) ++counts[{c.r, c.g, c.b}];
    }
  std::tuple<int, int, int> best;
  int most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) {
      best = colour;
      most = n;
    }
  if (most < 20) return "unknown";
  return badge_category({std::get<0>(best), std::get<1>(best), std::get<2>(best)});
}

}  // namespace

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::optional<Image> Image::from_ppm(const std::string& data) {
  size_t pos = 0;
  auto token = [&]() -> std::string {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(data[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    size_t start = pos;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (token() != "P6") return std::nullopt;
  Image img;
  img.width_ = std::atoi(token().c_str());
  img.height_ = std::atoi(token().c_str());
  if (token() != "255" || img.width_ <= 0 || img.height_ <= 0) return std::nullopt;
  ++pos;  // the one white-space character before the pixels
  size_t size = static_cast<size_t>(img.width_) * static_cast<size_t>(img.height_) * 3;
  if (data.size() - pos < size) return std::nullopt;
  img.pixels_.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return img;
}

Rgb Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {-1000, -1000, -1000};
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
}

std::vector<int> Image::differing_rows(const Image& other, int columns) const {
  std::vector<int> rows;
  int h = std::min(height_, other.height_), w = std::min({width_, other.width_, columns});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!(at(x, y) == other.at(x, y))) {
        rows.push_back(y);
        break;
      }
  return rows;
}

std::string badge_category(Rgb background) {
  for (const auto& [category, colour] : badge_colours())
    if (near(background, colour, 3)) return category;
  return "unknown";
}

Page read_page(const Image& img) {
  Page page;
  if (img.width() < 400 || img.height() < 200 || !near(img.at(2, 2), BACKGROUND)) return page;
  int y = 0;
  while (y < img.height() && near(img.at(SEARCH_PROBE_X, y), BACKGROUND)) ++y;
  int search_top = y;
  if (search_top < 20 || search_top > 100 || !near(img.at(SEARCH_PROBE_X, search_top + 4), PANEL)) return page;
  while (y < img.height() && !near(img.at(SEARCH_PROBE_X, y), BACKGROUND)) ++y;
  page.list_top = y;
  page.ready = true;

  Box clear{img.width(), img.height(), -1, -1};
  for (int cy = 0; cy < search_top; ++cy)
    for (int cx = SEARCH_PROBE_X; cx < img.width(); ++cx)
      if (near(img.at(cx, cy), BORDER, 3)) {
        clear.left = std::min(clear.left, cx);
        clear.right = std::max(clear.right, cx);
        clear.top = std::min(clear.top, cy);
        clear.bottom = std::max(clear.bottom, cy);
      }
  if (clear.right > clear.left + 10 && clear.bottom > clear.top + 8) page.clear = clear;

  std::vector<int> panel_rows;
  for (int ey = page.list_top; ey < img.height(); ++ey)
    if (!near(img.at(ENTRY_PROBE_X, ey), BACKGROUND, 3)) panel_rows.push_back(ey);
  for (auto [top, bottom] : runs(panel_rows, 0)) {
    if (bottom - top < 20) continue;
    Entry entry;
    entry.top = top;
    entry.bottom = bottom;
    entry.complete = bottom < img.height() - 1;
    entry.text = find_text(img, top + 2, bottom - 2);
    int below_text = entry.text ? entry.text->bottom + 1 : top + 2;
    entry.button = find_button(img, below_text, bottom - 2);
    entry.badge = find_badge(img, top + 2, entry.text ? entry.text->top - 1 : std::min(bottom - 2, top + 30));
    page.entries.push_back(entry);
  }

  if (page.entries.empty()) {
    // The empty-state paragraph follows the list, which takes all the height it can: it sits centred at the bottom.
    for (int ey = page.list_top; ey < img.height() && !page.empty_message; ++ey)
      for (int ex = 100; ex < img.width() - 100; ++ex)
        if (!near(img.at(ex, ey), BACKGROUND, 20)) {
          page.empty_message = true;
          break;
        }
  }
  return page;
}

}  // namespace e2e
