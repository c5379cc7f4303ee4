#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

#include "platform/ui/geometry.h"

namespace ui {

struct Font {
  std::string family = "DejaVu Sans";  // fontconfig fills what it lacks (Cyrillic, …)
  int size = 13;                       // pixels at scale 1
  bool bold = false;
  bool underline = false;
};

// Text alignment flags of the layouts' "align" attribute.
enum Align : unsigned {
  kAlignLeft = 0,
  kAlignCenter = 1,
  kAlignRight = 2,
  kAlignTop = 0,
  kAlignVCenter = 4,
  kAlignBottom = 8,
  kAlignWrap = 16,  // several lines; otherwise one line ended with "…" when it does not fit
};

// An image to draw: a surface at |factor| times its size at scale 1 (2 for
// an "@2x" file), and the 9-patch corners (at scale 1) that keep their size.
struct Image {
  cairo_surface_t* surface = nullptr;
  int factor = 1;
};

// Draws in layout units on a cairo context that carries the window's scale:
// rectangles, rounded ones, images scaled smoothly (edges padded, no
// bleeding), and text set by pango. One per paint.
class Canvas {
 public:
  Canvas(cairo_t* cr, double scale);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  double scale() const { return scale_; }
  cairo_t* context() const { return cr_; }
  // Nested clips; each Push needs its Pop.
  void PushClip(const Rect& rect, int radius = 0);
  void PopClip();

  void FillRect(const Rect& rect, Color color, int radius = 0);
  void StrokeRect(const Rect& rect, Color color, int width, int radius = 0);
  // |corner|: the 9-patch insets at scale 1 (all 0: the image stretched).
  void DrawImage(const Image& image, const Rect& dest, const Rect& corner = Rect(), double alpha = 1.0);
  void DrawText(const Rect& rect, std::string_view utf8, const Font& font, Color color, unsigned align);
  // The text's size when laid out in |max_width| (0: unlimited) with |align|.
  Size MeasureText(std::string_view utf8, const Font& font, int max_width, unsigned align);

 private:
  void RoundedPath(const Rect& rect, int radius);

  cairo_t* cr_;
  double scale_;
  int clips_ = 0;
};

// Loads the font system (fontconfig's configuration and caches, the
// fallback fonts' glyphs) on a thread of its own, once: a window's first
// paint then does not wait for it.
void WarmUpFonts();

// The size |utf8| takes in |font| (wrapped at |max_width| when above 0),
// without a canvas.
Size MeasureTextSize(std::string_view utf8, const Font& font, int max_width);

// Where one line of text puts things, without a canvas: the x offset of the
// character at byte |index|, and the byte index of the character boundary
// nearest to |x|. Layout units.
int TextOffsetAt(std::string_view utf8, const Font& font, size_t index);
size_t TextIndexAt(std::string_view utf8, const Font& font, int x);

}  // namespace ui
