// What the kit draws, rendered into image surfaces at scale 1, 1.5 and 2:
// probes of known pixels, and the whole window against reference images.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/ui/controls.h"
#include "tests/platform/ui/ui_fixture.h"

namespace {

using testing_support::TestSkin;

constexpr uint32_t kRootBk = 0xff202830, kCaptionBk = 0xff303a44, kSelected = 0xff00a0ff, kGreen = 0xff00ff00,
                   kMagenta = 0xffff00ff, kOrange = 0xffffc000, kHot = 0xffe04040, kFlag1x = 0xffdc1e1e,
                   kFlag2x = 0xff1e1edc, kBorder = 0xff1ec81e, kWhite = 0xffffffff;

class Rendered {
 public:
  Rendered(ui::PaintManager& manager) : surface_(manager.RenderToImage()), scale_(manager.scale()) {}
  ~Rendered() { cairo_surface_destroy(surface_); }
  // The device pixel under layout point (x, y) (the pixel whose top-left
  // corner is there).
  uint32_t At(double x, double y) const {
    const int px = static_cast<int>(std::floor(x * scale_)), py = static_cast<int>(std::floor(y * scale_));
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    return *reinterpret_cast<const uint32_t*>(data + py * cairo_image_surface_get_stride(surface_) + px * 4);
  }
  // How many device pixels of a layout box differ from |colour|.
  int Differing(const ui::Rect& box, uint32_t colour) const {
    int n = 0;
    for (int y = static_cast<int>(box.top * scale_); y < static_cast<int>(box.bottom * scale_); ++y) {
      for (int x = static_cast<int>(box.left * scale_); x < static_cast<int>(box.right * scale_); ++x) {
        n += At(x / scale_, y / scale_) != colour;
      }
    }
    return n;
  }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
  double scale_;
};

TEST(Paint, BackgroundsImagesNinePatchCornersAndProgressAtEveryScale) {
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    TestSkin skin;
    skin.manager().SetScale(scale);
    Rendered r(skin.manager());
    EXPECT_EQ(cairo_image_surface_get_width(r.surface()), static_cast<int>(200 * scale));
    EXPECT_EQ(r.At(50, 110), kRootBk);
    EXPECT_EQ(r.At(100, 2), kCaptionBk);
    EXPECT_EQ(r.At(12, 37), kSelected);                      // option a, selected in the layout
    EXPECT_EQ(r.At(76, 37), kRootBk);                        // option b, not
    EXPECT_EQ(r.At(10, 80), scale > 1 ? kFlag2x : kFlag1x);  // the "@2x" file above scale 1
    EXPECT_EQ(r.At(20.5, 80), kBorder);                      // 9-patch: the corners keep their 2 units
    EXPECT_EQ(r.At(21.5, 80), kBorder);
    EXPECT_EQ(r.At(40, 80), kWhite);  // the middle stretches
    EXPECT_EQ(r.At(58.5, 80), kBorder);
    EXPECT_EQ(r.At(80, 80), kOrange);  // rounded box: inside
    EXPECT_EQ(r.At(60, 70), kRootBk);  // and its corner cut away
    EXPECT_EQ(r.At(50, 95), kGreen);   // progress at 50 %
    EXPECT_EQ(r.At(120, 95), kRootBk);
    EXPECT_EQ(r.At(170, 100), kMagenta);  // the floating control on top
  }
}

TEST(Paint, TextIsDrawnInCyrillicAndStatesChangeTheLook) {
  TestSkin skin;
  {
    Rendered r(skin.manager());
    // "Корвекс" in white on the caption: glyphs, not an empty box.
    EXPECT_GT(r.Differing({8, 0, 170, 30}, kCaptionBk), 60);
    EXPECT_EQ(r.At(185, 15), kCaptionBk);
  }
  ui::Control* close = skin.Find("close");
  skin.manager().OnMouseMove({185, 15});
  EXPECT_EQ(skin.manager().dirty(), close->pos());  // only what changed is redrawn
  Rendered hot(skin.manager());
  EXPECT_EQ(hot.At(185, 15), kHot);
  static_cast<ui::Progress*>(skin.Find("progress"))->SetValue(100);
  Rendered full(skin.manager());
  EXPECT_EQ(full.At(120, 95), kGreen);
}

// The window against its reference rendering (tests/fixtures/skin/golden;
// CORVEX_UPDATE_GOLDEN=1 writes them anew), allowing anti-aliasing noise.
TEST(Paint, MatchesTheReferenceImages) {
  for (const double scale : {1.0, 1.5}) {
    SCOPED_TRACE(scale);
    TestSkin skin;
    skin.manager().SetScale(scale);
    Rendered r(skin.manager());
    const std::string golden =
        std::string(CORVEX_SOURCE_DIR "/tests/fixtures/skin/golden/window@") + (scale == 1.0 ? "1x" : "1.5x") + ".png";
    if (std::getenv("CORVEX_UPDATE_GOLDEN")) {
      std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
      ASSERT_EQ(cairo_surface_write_to_png(r.surface(), golden.c_str()), CAIRO_STATUS_SUCCESS);
    }
    cairo_surface_t* reference = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(reference), CAIRO_STATUS_SUCCESS) << golden;
    const int w = cairo_image_surface_get_width(reference), h = cairo_image_surface_get_height(reference);
    ASSERT_EQ(w, cairo_image_surface_get_width(r.surface()));
    ASSERT_EQ(h, cairo_image_surface_get_height(r.surface()));
    cairo_surface_flush(reference);
    const unsigned char* a = cairo_image_surface_get_data(reference);
    const unsigned char* b = cairo_image_surface_get_data(r.surface());
    const int sa = cairo_image_surface_get_stride(reference), sb = cairo_image_surface_get_stride(r.surface());
    int differing = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w * 4; ++x) {
        if (std::abs(a[y * sa + x] - b[y * sb + x]) > 16) {
          ++differing;
          x += 3 - x % 4;  // one count per pixel
        }
      }
    }
    EXPECT_LE(differing, w * h / 200) << "pixels off: " << differing;
    cairo_surface_destroy(reference);
  }
}

}  // namespace
