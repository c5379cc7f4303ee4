/*
 * Draws rectangles, images and text on a cairo context in layout units, and also measures text
 * without a canvas. Text takes one path: MakeLayout fetches the shared font map, MakeLayoutOn
 * builds a pango layout from it, and the caller measures or shows that layout and then unrefs it.
 * The font map is chosen once, at the first text call: FontMap takes the one WarmUpFonts started
 * loading on another thread, or makes a plain one, so WarmUpFonts has to run before any text is
 * laid out to be of use. A Canvas brackets its work in a cairo save and restore, with its clips
 * nested inside.
 */
#include "platform/ui/canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>

namespace ui {

namespace {

// The families every layout font falls back on: both cover Latin and
// Cyrillic (Debian's fonts-dejavu-core, fonts-noto-core).
constexpr char kFallbackFamilies[] = ",DejaVu Sans,Noto Sans,sans-serif";

// The caller owns the returned layout and must unref it. With |max_width| at 0 or below no width
// is set, so the wrap flag has no effect and a long line is neither broken nor shortened.
PangoLayout* MakeLayoutOn(PangoFontMap* font_map, cairo_t* cr, std::string_view utf8, const Font& font, int max_width,
                          unsigned align) {
  PangoContext* context = pango_font_map_create_context(font_map);
  // Takes over the cairo context's transformation and surface settings, so the layout is computed
  // for the target it will be drawn on.
  pango_cairo_update_context(cr, context);
  // The same metrics at every scale: the layout is measured in layout units.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(context);
  // The layout holds its own reference to the context.
  g_object_unref(context);

  // The font's own family comes first and the fallbacks follow in the same comma-separated list,
  // which pango tries in order.
  PangoFontDescription* description = pango_font_description_from_string((font.family + kFallbackFamilies).c_str());
  // An absolute size counts pixels, not points, in pango units: size 13 becomes 13 * 1024 = 13312.
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  // The length is passed because a string_view need not end in a null byte.
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  if (max_width > 0) {
    pango_layout_set_width(layout, max_width * PANGO_SCALE);
    // Wrapping breaks between words, and inside a word only when it does not fit on a line by
    // itself.
    if (align & kAlignWrap) {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  }
  // Center wins when both the center and the right flag are set.
  pango_layout_set_alignment(layout, (align & kAlignCenter)  ? PANGO_ALIGN_CENTER
                                     : (align & kAlignRight) ? PANGO_ALIGN_RIGHT
                                                             : PANGO_ALIGN_LEFT);
  return layout;
}

// The font map of the UI thread. Loading one (fontconfig's configuration,
// the font list, the fallback fonts) is most of a first paint's time:
// WarmUpFonts does it on a thread of its own and hands the map over; only
// one thread uses it at a time.
PangoFontMap* MakeWarmFontMap() {
  PangoFontMap* font_map = pango_cairo_font_map_new();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 16);
  cairo_t* cr = cairo_create(surface);
  // Regular and bold are separate faces, so each is drawn once. The mixed Latin and Cyrillic
  // sample makes pango look up fonts for both scripts, and showing it, not just laying it out,
  // makes cairo load the glyphs. The pixels are thrown away.
  for (const bool bold : {false, true}) {
    Font font;
    font.bold = bold;
    PangoLayout* layout = MakeLayoutOn(font_map, cr, "Corvex Привет Україна 0123456789", font, 0, kAlignLeft);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return font_map;
}

std::mutex& FontMapLock() {
  static std::mutex lock;
  return lock;
}

// Empty until WarmUpFonts is called; read and written under FontMapLock.
std::optional<std::shared_future<PangoFontMap*>>& WarmFontMap() {
  static std::optional<std::shared_future<PangoFontMap*>> map;
  return map;
}

PangoFontMap* FontMap() {
  static PangoFontMap* font_map = [] {
    std::optional<std::shared_future<PangoFontMap*>> warm;
    {
      // Only the copy of the future is made under the lock. The wait below can last as long as the
      // font loading and must not hold up another caller of the lock.
      std::lock_guard<std::mutex> lock(FontMapLock());
      warm = WarmFontMap();
    }
    // get() blocks until the loading thread is done with the map, which is what keeps two threads
    // from using it at once.
    return warm ? warm->get() : pango_cairo_font_map_new();
  }();
  return font_map;
}

PangoLayout* MakeLayout(cairo_t* cr, std::string_view utf8, const Font& font, int max_width, unsigned align) {
  return MakeLayoutOn(FontMap(), cr, utf8, font, max_width, align);
}

}  // namespace

// The context stays the caller's. After the scaling, an x of 10 at scale 1.5 lands on device pixel
// 15.
Canvas::Canvas(cairo_t* cr, double scale) : cr_(cr), scale_(scale) {
  cairo_save(cr_);
  cairo_scale(cr_, scale_, scale_);
}

// Clips still open are popped first: cairo's saves nest, so the last restore would otherwise undo
// a clip and leave the scale in place.
Canvas::~Canvas() {
  while (clips_ > 0) PopClip();
  cairo_restore(cr_);
}

void Canvas::RoundedPath(const Rect& r, int radius) {
  // The radius is cut to half the shorter side: a 40 by 20 rectangle with radius 30 gets 10, so
  // opposite corners never overlap.
  const double rad = std::min({static_cast<double>(radius), r.width() / 2.0, r.height() / 2.0});
  if (rad <= 0) {
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    return;
  }
  // Starts without a current point, or cairo would draw a line from the old one to the first arc.
  // The arcs then run clockwise from the top right, and cairo joins each to the next with a
  // straight edge.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, r.right - rad, r.top + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr_, r.right - rad, r.bottom - rad, rad, 0, M_PI / 2);
  cairo_arc(cr_, r.left + rad, r.bottom - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr_, r.left + rad, r.top + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

void Canvas::PushClip(const Rect& rect, int radius) {
  // A cairo clip can only shrink, so the state is saved first and PopClip restores it to get the
  // larger area back.
  cairo_save(cr_);
  RoundedPath(rect, radius);
  cairo_clip(cr_);
  ++clips_;
}

void Canvas::PopClip() {
  // A pop without a push is ignored; it would otherwise restore the constructor's save and lose
  // the scale.
  if (clips_ == 0) return;
  cairo_restore(cr_);
  --clips_;
}

void Canvas::FillRect(const Rect& rect, Color color, int radius) {
  if (color.none() || rect.empty()) return;
  cairo_set_source_rgba(cr_, color.r(), color.g(), color.b(), color.a());
  RoundedPath(rect, radius);
  cairo_fill(cr_);
}

void Canvas::StrokeRect(const Rect& rect, Color color, int width, int radius) {
  if (color.none() || rect.empty() || width <= 0) return;
  // Cairo centers a line on its path, so the path moves inward by half the width to keep the
  // border inside |rect|. For 0 to 100 with width 2 the path runs from 1 to 99 and the line covers
  // 0 to 2 and 98 to 100. The shift is a translation because Rect holds whole numbers and half may
  // be 0.5.
  const double half = width / 2.0;
  cairo_set_source_rgba(cr_, color.r(), color.g(), color.b(), color.a());
  cairo_set_line_width(cr_, width);
  cairo_save(cr_);
  cairo_translate(cr_, half, half);
  RoundedPath({rect.left, rect.top, rect.right - width, rect.bottom - width}, radius);
  // The path is not part of the saved state, so it survives this restore and is stroked without
  // the shift.
  cairo_restore(cr_);
  cairo_stroke(cr_);
}

void Canvas::DrawImage(const Image& image, const Rect& dest, const Rect& corner, double alpha) {
  if (!image.surface || dest.empty()) return;
  const double iw = cairo_image_surface_get_width(image.surface);
  const double ih = cairo_image_surface_get_height(image.surface);
  if (iw <= 0 || ih <= 0) return;
  const double f = image.factor;
  // One piece: source rectangle (image pixels) to destination (layout
  // units). Each piece is its own sub-image, padded at its edges, so the
  // smoothing never mixes in pixels of the piece beside it.
  auto piece = [&](double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh) {
    // Skips pieces with no area, as when an inset is 0 or the destination is too narrow for a
    // middle part.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    cairo_surface_t* part = cairo_surface_create_for_rectangle(image.surface, sx, sy, sw, sh);
    cairo_save(cr_);
    cairo_rectangle(cr_, dx, dy, dw, dh);
    cairo_clip(cr_);
    cairo_translate(cr_, dx, dy);
    cairo_scale(cr_, dw / sw, dh / sh);
    cairo_set_source_surface(cr_, part, 0, 0);
    // Extend and filter belong to the pattern that the line above has just created, so they are
    // set after it.
    cairo_pattern_t* pattern = cairo_get_source(cr_);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
    cairo_surface_destroy(part);
  };
  const double l = corner.left, t = corner.top, r = corner.right, b = corner.bottom;
  if (l == 0 && t == 0 && r == 0 && b == 0) {
    piece(0, 0, iw, ih, dest.left, dest.top, dest.width(), dest.height());
    return;
  }
  // Insets are multiplied by the factor in the source but not in the destination. An image 40
  // pixels wide at factor 2 with insets of 6 is cut at 0, 12, 28 and 40; drawn from 100 to 200 it
  // is placed at 100, 106, 194 and 200. The corners keep their 6 units and the middle stretches to
  // 88.
  const double xs[] = {0, l * f, iw - r * f, iw}, ys[] = {0, t * f, ih - b * f, ih};
  const double xd[] = {static_cast<double>(dest.left), dest.left + l, dest.right - r, static_cast<double>(dest.right)};
  const double yd[] = {static_cast<double>(dest.top), dest.top + t, dest.bottom - b, static_cast<double>(dest.bottom)};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      piece(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row], xd[col], yd[row], xd[col + 1] - xd[col],
            yd[row + 1] - yd[row]);
    }
  }
}

void Canvas::DrawText(const Rect& rect, std::string_view utf8, const Font& font, Color color, unsigned align) {
  if (utf8.empty() || color.none() || rect.empty()) return;
  PangoLayout* layout = MakeLayout(cr_, utf8, font, rect.width(), align);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // Pango aligns horizontally within the width; the vertical place is worked out here. Text 16
  // high in a rectangle of 40 starts 12 below the top when centered. The bottom flag wins over the
  // centering one.
  double y = rect.top;
  if (align & kAlignVCenter) y = rect.top + (rect.height() - h) / 2.0;
  if (align & kAlignBottom) y = rect.bottom - h;
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr_);
  cairo_set_source_rgba(cr_, color.r(), color.g(), color.b(), color.a());
  // Pango takes the current point as the layout's top-left corner, not as the baseline.
  cairo_move_to(cr_, rect.left, y);
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

Size Canvas::MeasureText(std::string_view utf8, const Font& font, int max_width, unsigned align) {
  PangoLayout* layout = MakeLayout(cr_, utf8, font, max_width, align);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

namespace {

// A context for measuring: a tiny surface of its own (UI thread).
cairo_t* MeasuringContext() {
  // Kept for the life of the process and never scaled, so sizes measured on it are in layout
  // units.
  static cairo_t* cr = cairo_create(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  return cr;
}

}  // namespace

void WarmUpFonts() {
  std::lock_guard<std::mutex> lock(FontMapLock());
  // A second call does nothing. The async policy forces a thread of its own, where the default
  // policy could put the loading off until get().
  if (WarmFontMap()) return;
  WarmFontMap() = std::async(std::launch::async, MakeWarmFontMap).share();
}

Size MeasureTextSize(std::string_view utf8, const Font& font, int max_width) {
  PangoLayout* layout = MakeLayout(MeasuringContext(), utf8, font, max_width, kAlignLeft | kAlignWrap);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

int TextOffsetAt(std::string_view utf8, const Font& font, size_t index) {
  PangoLayout* layout = MakeLayout(MeasuringContext(), utf8, font, 0, kAlignLeft);
  PangoRectangle pos;
  // An index past the end is cut to the text's length and gives the offset after the last
  // character. Pango's units are then rounded to the nearest whole one: 10752 / 1024 = 10.5
  // becomes 11.
  pango_layout_index_to_pos(layout, static_cast<int>(std::min(index, utf8.size())), &pos);
  g_object_unref(layout);
  return static_cast<int>(std::lround(pos.x / static_cast<double>(PANGO_SCALE)));
}

size_t TextIndexAt(std::string_view utf8, const Font& font, int x) {
  PangoLayout* layout = MakeLayout(MeasuringContext(), utf8, font, 0, kAlignLeft);
  int index = 0, trailing = 0;
  // Pango gives the byte where the character under |x| starts, and a |trailing| above 0 when |x|
  // is in its far half. For a two-byte Cyrillic letter at byte 0, the near half yields 0 and the
  // far half 2.
  pango_layout_xy_to_index(layout, x * PANGO_SCALE, 0, &index, &trailing);
  // Past the middle of a character: the boundary after it.
  const char* at = utf8.data() + index;
  for (; trailing > 0 && at < utf8.data() + utf8.size(); --trailing) at = g_utf8_next_char(at);
  g_object_unref(layout);
  // The step above trusts the lead byte's length, so a sequence cut off at the end could pass the
  // text; the result is held to its size.
  return static_cast<size_t>(std::min<ptrdiff_t>(at - utf8.data(), static_cast<ptrdiff_t>(utf8.size())));
}

}  // namespace ui
