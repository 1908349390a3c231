// Reading the history window from its pixels, as the user sees it: where the entries are, which badge colour each
// shows, where to click. The page's look is a dark theme of a few fixed colours, which makes this robust against
// font differences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

bool near(Rgb a, Rgb b, int tolerance = 6);

class Image {
 public:
  Image() = default;
  // A binary PPM (P6, maxval 255), as `import ... ppm:-` writes it; nullopt for anything else.
  static std::optional<Image> from_ppm(const std::string& data);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const;
  bool operator==(const Image&) const = default;
  // Rows in which the two images differ, compared over the area they share, left of `columns`.
  std::vector<int> differing_rows(const Image& other, int columns) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

struct Entry {
  int top = 0, bottom = 0;    // the panel's rows, border included
  bool complete = true;       // false when the list cuts it off at the window's bottom
  std::optional<Box> text;    // the first line of the entry's own text
  std::optional<Box> button;  // "Copy without trackers"
  std::string badge;          // the category whose badge colour it shows, "plain" or "unknown"
};

struct Page {
  bool ready = false;        // the page is drawn: its background and the search field are there
  int list_top = 0;          // first row below the search field
  std::optional<Box> clear;  // the Clear button
  std::vector<Entry> entries;
  bool empty_message = false;  // something is drawn in the list's area while it holds no entry
};

// The page as shown in a 440 x 640 capture of the window's content.
Page read_page(const Image& window);

// The badge colours of the page's stylesheet, by category; categories without a colour of their own show "plain".
std::string badge_category(Rgb background);

}  // namespace e2e
