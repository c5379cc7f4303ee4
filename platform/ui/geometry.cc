/*
 * Combines rectangles and turns attribute text into values. ParseSize and ParseRect go through
 * ParseInts, which hands each comma-separated piece to ParseInt; a bad piece or a wrong count
 * makes the whole value empty.
 */
#include "platform/ui/geometry.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace ui {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  // Rects 0–10 and 20–30 across would give left 20, right 10; such results become the zero Rect,
  // so empty intersections compare equal.
  return r.empty() ? Rect() : r;
}

Rect Rect::Union(const Rect& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::optional<std::vector<int>> ParseInts(std::string_view text, size_t count) {
  std::vector<int> values;
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma, find gives npos and substr takes the rest as the last value. "1,2," fails
    // because the piece after the last comma is empty.
    const auto value = ParseInt(text.substr(0, comma));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end test refuses "12px"; numbers
  // too large for int fail through the error code.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Color> ParseColor(std::string_view text) {
  text = Trim(text);
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text.front() != '#') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Six digits carry no alpha, so they are made opaque: "#102030" becomes 0xff102030.
  if (text.size() == 7) value |= 0xff000000u;
  return Color{value};
}

std::optional<Size> ParseSize(std::string_view text) {
  const auto v = ParseInts(text, 2);
  if (!v) return std::nullopt;
  return Size{(*v)[0], (*v)[1]};
}

std::optional<Rect> ParseRect(std::string_view text) {
  const auto v = ParseInts(text, 4);
  if (!v) return std::nullopt;
  return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

}  // namespace ui
