#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

// Layout units are pixels at scale 1; the canvas applies the window's scale.
struct Point {
  int x = 0, y = 0;
};

struct Size {
  int cx = 0, cy = 0;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Intersect(const Rect& o) const;
  Rect Union(const Rect& o) const;  // an empty side does not count
  Rect Deflate(const Rect& by) const { return {left + by.left, top + by.top, right - by.right, bottom - by.bottom}; }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const Rect& o) const = default;
};

// 0xAARRGGBB; alpha 0 is "none".
struct Color {
  uint32_t argb = 0;
  bool none() const { return (argb >> 24) == 0; }
  double a() const { return ((argb >> 24) & 0xff) / 255.0; }
  double r() const { return ((argb >> 16) & 0xff) / 255.0; }
  double g() const { return ((argb >> 8) & 0xff) / 255.0; }
  double b() const { return (argb & 0xff) / 255.0; }
  bool operator==(const Color& o) const = default;
};

// The layouts' value forms; nothing for a malformed value.
// "#RRGGBB" or "#AARRGGBB".
std::optional<Color> ParseColor(std::string_view text);
// One integer (surrounding spaces allowed).
std::optional<int> ParseInt(std::string_view text);
// "w,h".
std::optional<Size> ParseSize(std::string_view text);
// "l,t,r,b".
std::optional<Rect> ParseRect(std::string_view text);
// "true" or "false".
std::optional<bool> ParseBool(std::string_view text);

}  // namespace ui
