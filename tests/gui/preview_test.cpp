// The preview area on a real window: background previews, drawing, crop mode
// and the crop drag driven through the widget's own gesture handlers.
#include "scanner/ui/preview.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scanner/ui/preview_impl.h"
#include "support/gui_util.h"

namespace scanner {
namespace {

using testing_gui::pump;
using testing_gui::wait_until;

ImagePtr solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t rgb[3] = {r, g, b};
  return Image::filled(w, h, PixelKind::RGB8, rgb);
}

// Pixels of one frame drawn by the widget's draw function.
class Frame {
 public:
  Frame(PreviewArea& area, int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
    cairo_t* cr = cairo_create(surface_);
    area.draw(cr, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~Frame() { cairo_surface_destroy(surface_); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // (r, g, b) of one pixel.
  std::array<int, 3> at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface_) + cairo_image_surface_get_stride(surface_) * y;
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  bool any_pixel(const std::function<bool(std::array<int, 3>)>& test) const {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x)
        if (test(at(x, y))) return true;
    return false;
  }

 private:
  cairo_surface_t* surface_;
};

const std::array<int, 3> kBackground = {30, 30, 33};  // (0.12, 0.12, 0.13) as cairo stores it

std::string cursor_name(GtkWidget* w) {
  GdkCursor* c = gtk_widget_get_cursor(w);
  return c && gdk_cursor_get_name(c) ? gdk_cursor_get_name(c) : "";
}

// An 800 x 600 area in an undecorated window, so that its allocation is exact.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, 800, 600);
    gtk_window_set_child(window_, area.widget());
    gtk_window_present(window_);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_width(w()) == 800 && gtk_widget_get_height(w()) == 600; }));
    area.set_on_crop_changed([&] { ++notified; });
  }
  void TearDown() override { gtk_window_destroy(window_); }

  GtkWidget* w() const { return area.widget(); }
  PreviewArea::Impl& impl() const { return area.impl_for_testing(); }

  // Shows `image` and waits for its preview.
  void show(ImagePtr image) {
    area.set_image(std::move(image));
    ASSERT_TRUE(wait_until([&] { return area.has_preview(); }));
  }

  // The widget's gesture and motion controller, as GTK delivers events to them.
  void press(double x, double y) { g_signal_emit_by_name(impl().drag_gesture, "drag-begin", x, y); }
  void move_by(double ox, double oy) { g_signal_emit_by_name(impl().drag_gesture, "drag-update", ox, oy); }
  void release_by(double ox, double oy) { g_signal_emit_by_name(impl().drag_gesture, "drag-end", ox, oy); }
  void drag(double x, double y, double ox, double oy) {
    press(x, y);
    move_by(ox / 2, oy / 2);
    move_by(ox, oy);
    release_by(ox, oy);
  }
  void motion(double x, double y) { g_signal_emit_by_name(impl().motion_controller, "motion", x, y); }
  void leave() { g_signal_emit_by_name(impl().motion_controller, "leave"); }

  PreviewArea area;
  int notified = 0;
  GtkWindow* window_ = nullptr;
};

TEST_F(PreviewTest, NoImageDrawsOnlyTheBackgroundAndNotifiesOnce) {
  area.set_image(nullptr);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(area.get_image(), nullptr);
  Frame f(area, 300, 200);
  EXPECT_FALSE(f.any_pixel([](auto p) { return p != kBackground; }));
}

TEST_F(PreviewTest, LoadingTextUntilThePreviewArrivesThenTheFittedImage) {
  ImagePtr page = solid(1700, 2200, 200, 40, 40);
  area.set_image(page);
  EXPECT_EQ(area.get_image(), page);
  EXPECT_FALSE(area.has_preview());
  {
    // Faint text near the middle, nothing else.
    Frame f(area, 300, 200);
    EXPECT_TRUE(f.any_pixel([](auto p) { return p[0] > kBackground[0] + 20; }));
    EXPECT_EQ(f.at(5, 5), kBackground);
    EXPECT_FALSE(f.any_pixel([](auto p) { return p[0] > 200 || p[1] < kBackground[1]; }));
  }
  ASSERT_TRUE(wait_until([&] { return area.has_preview(); }));
  EXPECT_EQ(gdk_pixbuf_get_width(impl()._pixbuf.get()), 1236);
  EXPECT_EQ(gdk_pixbuf_get_height(impl()._pixbuf.get()), 1600);
  Frame f(area, 800, 600);
  EXPECT_EQ(impl()._fit, (FitRect{168, 0, 463, 600}));
  EXPECT_EQ(f.at(167, 300), kBackground);
  EXPECT_EQ(f.at(168, 300), (std::array<int, 3>{200, 40, 40}));
  EXPECT_EQ(f.at(630, 599), (std::array<int, 3>{200, 40, 40}));
  EXPECT_EQ(f.at(631, 300), kBackground);
}

// Whichever preview thread finishes first, only the image set last is drawn.
TEST_F(PreviewTest, OnlyTheLastImagesPreviewIsEverDrawn) {
  const auto red = [](std::array<int, 3> p) { return p[0] > 150 && p[2] < 100; };
  struct Order {
    ImagePtr first, second;
    int second_width;
  };
  const Order orders[] = {
      {solid(3000, 3000, 255, 0, 0), solid(40, 30, 0, 0, 255), 40},      // the stale thread finishes last
      {solid(40, 30, 255, 0, 0), solid(3000, 2000, 0, 0, 255), 1600},    // the stale thread finishes first
  };
  for (const Order& o : orders) {
    const unsigned dropped_before = impl().stale_dropped;
    area.set_image(o.first);
    area.set_image(o.second);
    bool red_drawn = false;
    ASSERT_TRUE(wait_until([&] {
      Frame f(area, 80, 60);
      red_drawn = red_drawn || f.any_pixel(red);
      return area.has_preview() && impl().stale_dropped == dropped_before + 1;
    }));
    EXPECT_FALSE(red_drawn);
    EXPECT_EQ(gdk_pixbuf_get_width(impl()._pixbuf.get()), o.second_width);
    Frame f(area, 80, 60);
    EXPECT_TRUE(f.any_pixel([](auto p) { return p[2] > 200; }));
  }
}

TEST_F(PreviewTest, ExtremeAspectRatioStillGetsAPreview) {
  show(solid(3300, 2, 10, 200, 10));
  EXPECT_EQ(gdk_pixbuf_get_width(impl()._pixbuf.get()), 1600);
  EXPECT_EQ(gdk_pixbuf_get_height(impl()._pixbuf.get()), 1);
  Frame f(area, 800, 600);
  EXPECT_EQ(impl()._fit, (FitRect{0, 299, 800, 1}));
  EXPECT_EQ(f.at(400, 299), (std::array<int, 3>{10, 200, 10}));
}

TEST_F(PreviewTest, ScaledCopyIsRebuiltOnlyWhenTheFitSizeChanges) {
  show(solid(1700, 2200, 90, 90, 90));
  const unsigned start = impl().scaled_builds;
  { Frame f(area, 800, 600); }
  { Frame f(area, 800, 600); }
  EXPECT_EQ(impl().scaled_builds, start + 1);
  { Frame f(area, 801, 600); }  // moves the fit, same size
  EXPECT_EQ(impl().scaled_builds, start + 1);
  { Frame f(area, 900, 700); }
  EXPECT_EQ(impl().scaled_builds, start + 2);
  area.set_image(solid(50, 50, 1, 2, 3));  // a new image drops the copy
  EXPECT_FALSE(impl()._scaled);
}

// The banded scaling gives exactly what gdk_pixbuf_scale_simple gives.
TEST(ScaleForFrame, MatchesGdkPixbufBilinear) {
  for (bool alpha : {false, true}) {
    const int w = 1236, h = 1600, ch = alpha ? 4 : 3;
    GObjectPtr<GdkPixbuf> src(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h));
    guchar* px = gdk_pixbuf_get_pixels(src.get());
    const int stride = gdk_pixbuf_get_rowstride(src.get());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * ch; ++x) px[y * stride + x] = static_cast<guchar>((x * 31 + y * 17) ^ (x >> 3));
    const ScaledFrame frame = scale_for_frame(src.get(), 463, 600);
    GObjectPtr<GdkPixbuf> ref(gdk_pixbuf_scale_simple(src.get(), 463, 600, GDK_INTERP_BILINEAR));
    const guchar* rp = gdk_pixbuf_read_pixels(ref.get());
    const int rstride = gdk_pixbuf_get_rowstride(ref.get());
    const auto* sp = cairo_image_surface_get_data(frame.surface.get());
    const int sstride = cairo_image_surface_get_stride(frame.surface.get());
    int mismatches = 0;
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 463; ++x) {
        const guchar* r = rp + y * rstride + x * ch;
        const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(sp + y * sstride)[x];
        const int a = alpha ? r[3] : 255;
        const auto pre = [a](int c) { return (c * a + 127) / 255; };
        const std::uint32_t want = (std::uint32_t(a) << 24) | (pre(r[0]) << 16) | (pre(r[1]) << 8) | pre(r[2]);
        mismatches += p != want;
      }
    EXPECT_EQ(mismatches, 0) << (alpha ? "RGBA" : "RGB");
  }
}

TEST_F(PreviewTest, CropModeListenerAndCursors) {
  area.set_crop_mode(true);
  EXPECT_TRUE(area.is_crop_mode());
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(cursor_name(w()), "crosshair");
  area.set_crop_mode(false);  // nothing was selected, the listener is still told
  EXPECT_FALSE(area.is_crop_mode());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(cursor_name(w()), "default");
}

TEST_F(PreviewTest, PressesAreIgnoredWhileLoading) {
  area.set_crop_mode(true);
  area.set_image(solid(1700, 2200, 128, 128, 128));
  ASSERT_FALSE(area.has_preview());
  notified = 0;
  drag(300, 200, 100, 100);
  EXPECT_FALSE(area.crop_selection());
  EXPECT_EQ(notified, 0);
  ASSERT_TRUE(wait_until([&] { return area.has_preview(); }));
  drag(300, 200, 100, 100);
  EXPECT_TRUE(area.crop_selection());
}

TEST_F(PreviewTest, OutsideCropModePointerDoesNothing) {
  show(solid(1700, 2200, 128, 128, 128));
  notified = 0;
  drag(300, 200, 100, 100);
  motion(300, 200);
  leave();
  EXPECT_FALSE(area.crop_selection());
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(gtk_widget_get_cursor(w()), nullptr);
}

// Drags driven through the gesture's signals on a 1236 x 1600 preview drawn at (168, 0, 463, 600).
TEST_F(PreviewTest, DragDrawsMovesResizesAndClicksAway) {
  show(solid(1700, 2200, 128, 128, 128));
  area.set_crop_mode(true);
  notified = 0;
  const FitRect fit{168, 0, 463, 600};
  const auto preview_at = [&](double x, double y) { return to_image(fit, 1236, 1600, x, y); };

  // A new rectangle from (250, 100) to (400, 300), dragged up-left first.
  press(250, 100);
  EXPECT_EQ(notified, 1);  // an empty selection at the press point
  EXPECT_EQ(area.crop_selection(), selection_box({preview_at(250, 100).x, preview_at(250, 100).y,
                                                  preview_at(250, 100).x, preview_at(250, 100).y}));
  move_by(-50, -50);
  EXPECT_EQ(impl()._crop_sel->left, preview_at(200, 50).x);
  move_by(150, 200);
  EXPECT_EQ(notified, 1);  // not during updates
  release_by(150, 200);
  EXPECT_EQ(notified, 2);
  const Selection drawn{preview_at(250, 100).x, preview_at(250, 100).y, preview_at(400, 300).x,
                        preview_at(400, 300).y};
  EXPECT_EQ(*impl()._crop_sel, drawn);
  EXPECT_EQ(cursor_name(w()), "se-resize");  // the release point is the corner
  EXPECT_FALSE(impl()._drag);

  // Move it by (30, 20) widget pixels from the inside.
  drag(300, 200, 30, 20);
  const double dx = preview_at(330, 220).x - preview_at(300, 200).x;
  const double dy = preview_at(330, 220).y - preview_at(300, 200).y;
  EXPECT_DOUBLE_EQ(impl()._crop_sel->left, drawn.left + dx);
  EXPECT_DOUBLE_EQ(impl()._crop_sel->bottom, drawn.bottom + dy);
  EXPECT_EQ(notified, 3);

  // A click inside, away from the zones, leaves it as it is.
  const Selection moved = *impl()._crop_sel;
  drag(320, 220, 0, 0);
  EXPECT_EQ(*impl()._crop_sel, moved);

  // The left side dragged far right stops 4 preview pixels short of the right side.
  const Box r = widget_rect(fit, 1236, 1600, moved);
  drag(r.left + 2, (r.top + r.bottom) / 2.0, 500, 0);
  EXPECT_EQ(impl()._crop_sel->left, moved.right - 4);
  EXPECT_EQ(impl()._crop_sel->right, moved.right);

  // A click outside removes it.
  notified = 0;
  drag(200, 550, 0, 0);
  EXPECT_FALSE(area.crop_selection());
  EXPECT_EQ(notified, 2);  // the new empty selection, then the end
  EXPECT_EQ(cursor_name(w()), "crosshair");
}

TEST_F(PreviewTest, TooSmallSelectionIsRemovedAtRelease) {
  show(solid(1700, 2200, 128, 128, 128));
  area.set_crop_mode(true);
  // 1 widget pixel is 1236 / 463 = 2.67 preview pixels: one pixel is too narrow, two are enough.
  drag(300, 200, 1, 100);
  EXPECT_FALSE(area.crop_selection());
  drag(300, 200, 2, 100);
  EXPECT_TRUE(area.crop_selection());
}

TEST_F(PreviewTest, MotionShowsWhatAPressWouldDo) {
  show(solid(1700, 2200, 128, 128, 128));
  area.set_crop_mode(true);
  motion(300, 300);
  EXPECT_EQ(cursor_name(w()), "crosshair");
  drag(250, 100, 150, 200);  // drawn at about (250, 100, 400, 300)
  const Box r = widget_rect(impl()._fit, 1236, 1600, *impl()._crop_sel);
  const struct {
    double x, y;
    const char* cursor;
  } cases[] = {
      {r.left - 3.0, r.top - 3.0, "nw-resize"}, {r.right + 3.0, r.top + 0.0, "ne-resize"},
      {r.left + 0.0, r.bottom + 2.0, "sw-resize"},    {(r.left + r.right) / 2.0, r.top - 7.0, "n-resize"},
      {r.right + 7.0, (r.top + r.bottom) / 2.0, "e-resize"}, {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0, "move"},
      {(r.left + r.right) / 2.0, r.top - 8.0, "crosshair"},
  };
  for (const auto& c : cases) {
    motion(c.x, c.y);
    EXPECT_EQ(cursor_name(w()), c.cursor) << c.x << "," << c.y;
  }
  leave();
  EXPECT_EQ(cursor_name(w()), "crosshair");
}

TEST_F(PreviewTest, NewImageCutsADragShort) {
  show(solid(1700, 2200, 128, 128, 128));
  area.set_crop_mode(true);
  press(250, 100);
  move_by(100, 100);
  notified = 0;
  area.set_image(solid(1700, 2200, 20, 20, 20));
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(area.crop_selection());
  EXPECT_TRUE(area.is_crop_mode());
  ASSERT_TRUE(wait_until([&] { return area.has_preview(); }));
  move_by(120, 120);
  release_by(120, 120);
  EXPECT_FALSE(area.crop_selection());
  EXPECT_EQ(notified, 1);
}

TEST_F(PreviewTest, ApplyCropMapsTheSelectionToImagePixels) {
  show(solid(1700, 2200, 128, 128, 128));
  area.set_crop_mode(true);
  notified = 0;
  EXPECT_FALSE(area.apply_crop());  // no selection: nothing, no listener
  EXPECT_EQ(notified, 0);

  impl()._crop_sel = Selection{100.7, 200.2, 600.9, 900.5};
  EXPECT_EQ(area.crop_selection(), (Box{100, 200, 600, 900}));
  EXPECT_EQ(area.apply_crop(), (Box{137, 275, 825, 1237}));
  EXPECT_EQ(area.get_image()->width(), 688);
  EXPECT_EQ(area.get_image()->height(), 962);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(area.crop_selection());
  EXPECT_TRUE(area.is_crop_mode());
  EXPECT_FALSE(area.has_preview());  // a new preview is on its way
  ASSERT_TRUE(wait_until([&] { return area.has_preview(); }));

  // An empty selection (a press without a drag yet) crops nothing.
  const ImagePtr before = area.get_image();
  impl()._crop_sel = Selection{10, 10, 10, 10};
  EXPECT_FALSE(area.apply_crop());
  EXPECT_EQ(area.get_image(), before);
}

TEST_F(PreviewTest, OverlayDimsAroundTheSelectionAndOutlinesIt) {
  show(solid(1700, 2200, 128, 128, 128));
  area.set_crop_mode(true);
  impl()._crop_sel = Selection{100.7, 200.2, 600.9, 900.5};  // drawn at (205, 75, 393, 337)
  Frame f(area, 800, 600);
  const std::array<int, 3> grey{128, 128, 128};
  const auto dimmed = [](std::array<int, 3> p) { return std::abs(p[0] - 128 * 0.7) <= 1 && p[0] == p[1]; };
  EXPECT_EQ(f.at(300, 200), grey);      // inside
  EXPECT_TRUE(dimmed(f.at(300, 40)));     // top band
  EXPECT_TRUE(dimmed(f.at(300, 500)));    // bottom band
  EXPECT_TRUE(dimmed(f.at(180, 200)));    // left band
  EXPECT_TRUE(dimmed(f.at(500, 200)));    // right band
  EXPECT_EQ(f.at(100, 200), kBackground);  // outside the image: not dimmed
  EXPECT_GT(f.at(205, 200)[0], 200);    // the outline
  EXPECT_GT(f.at(300, 337)[0], 200);

  // The whole preview selected: nothing dimmed.
  impl()._crop_sel = Selection{0, 0, 1236, 1600};
  Frame whole(area, 800, 600);
  EXPECT_EQ(whole.at(300, 40), grey);
  // Outside crop mode no overlay at all.
  impl()._crop_sel = Selection{100.7, 200.2, 600.9, 900.5};
  impl()._crop_mode = false;
  Frame off(area, 800, 600);
  EXPECT_EQ(off.at(300, 40), grey);
  EXPECT_EQ(off.at(205, 200), grey);
}

// The window may drop the C++ object while its widget is still shown and a
// preview thread still runs: nothing may call into the dead object.
TEST(PreviewLifetime, WidgetAndThreadOutliveTheObject) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto area = std::make_unique<PreviewArea>();
  GtkWidget* widget = area->widget();
  gtk_window_set_child(window, widget);
  gtk_window_present(window);
  bool called = false;
  area->set_on_crop_changed([&] { called = true; });
  area->set_crop_mode(true);
  area->set_image(solid(2400, 2400, 1, 2, 3));
  auto* drag = area->impl_for_testing().drag_gesture;
  auto* motion = area->impl_for_testing().motion_controller;
  called = false;
  area = nullptr;
  g_signal_emit_by_name(drag, "drag-begin", 100.0, 100.0);
  g_signal_emit_by_name(motion, "motion", 100.0, 100.0);
  gtk_widget_queue_draw(widget);
  testing_gui::run_for(std::chrono::milliseconds(1500));  // the thread's result arrives and is dropped
  EXPECT_FALSE(called);
  gtk_window_destroy(window);
}

// The real rendering path (GTK's snapshot of the widget) shows the overlay.
// With PAPERLOOM_SCREENSHOT_DIR set, the frame is kept as preview_crop.png.
TEST_F(PreviewTest, RenderedWidgetShowsTheCropSelection) {
  // A page with some structure: white, a heading block and lines of "text".
  PixelBuffer px = alloc_pixels(1700 * 2200 * 3);
  for (int y = 0; y < 2200; ++y)
    for (int x = 0; x < 1700; ++x) {
      std::uint8_t v = 245;
      if (x > 200 && x < 1500 && y > 200 && y < 330) v = 60;
      if (x > 200 && x < 1500 - (y / 70 % 5) * 150 && y > 450 && y < 2000 && y % 70 < 28) v = 90;
      std::uint8_t* p = px.get() + (static_cast<std::size_t>(y) * 1700 + x) * 3;
      p[0] = p[1] = v;
      p[2] = static_cast<std::uint8_t>(std::min(255, v + 8));
    }
  show(Image::wrap(1700, 2200, PixelKind::RGB8, std::move(px)));
  area.set_crop_mode(true);
  drag(230, 60, 330, 420);
  ASSERT_TRUE(area.crop_selection());
  ASSERT_TRUE(testing_gui::wait_for_frame(w()));

  GdkPaintable* paintable = gtk_widget_paintable_new(w());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, 800, 600);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(node, nullptr);
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(w()));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
  std::vector<guchar> pixels(800 * 600 * 4);
  gdk_texture_download(texture, pixels.data(), 800 * 4);
  const auto grey_at = [&](int x, int y) { return pixels[(y * 800 + x) * 4 + 1]; };  // green of BGRA
  EXPECT_EQ(grey_at(400, 100), 245);             // inside the selection, white paper
  EXPECT_NEAR(grey_at(600, 300), 245 * 0.7, 2);  // right of it, dimmed paper
  if (const char* dir = std::getenv("PAPERLOOM_SCREENSHOT_DIR"))
    gdk_texture_save_to_png(texture, (std::string(dir) + "/preview_crop.png").c_str());
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

// A 1700 x 2200 white sheet with a dark 1000 x 1400 block at (300, 400):
// the automatic crop keeps the block.
ImagePtr sheet_with_block() {
  PixelBuffer px = alloc_pixels(1700 * 2200);
  for (int y = 0; y < 2200; ++y)
    for (int x = 0; x < 1700; ++x) px[static_cast<std::size_t>(y) * 1700 + x] = (x >= 300 && x < 1300 && y >= 400 && y < 1800) ? 40 : 250;
  return Image::wrap(1700, 2200, PixelKind::Gray8, std::move(px));
}

TEST_F(PreviewTest, KeyboardCropStartsAtTheAutomaticBoxOnceThePreviewIsThere) {
  area.set_image(sheet_with_block());
  area.begin_crop();  // before the preview has arrived
  EXPECT_TRUE(area.is_crop_mode());
  EXPECT_FALSE(area.crop_selection());
  ASSERT_TRUE(wait_until([&] { return area.has_preview(); }));
  ASSERT_TRUE(area.crop_selection());
  EXPECT_GE(notified, 1);
  // Preview pixels (1236 x 1600): the block scaled by 1236 / 1700.
  const Selection s = *impl()._crop_sel;
  EXPECT_NEAR(s.left, 300 * 1236.0 / 1700, 1);
  EXPECT_NEAR(s.top, 400 * 1600.0 / 2200, 1);
  EXPECT_NEAR(s.right, 1300 * 1236.0 / 1700, 1);
  EXPECT_NEAR(s.bottom, 1800 * 1600.0 / 2200, 1);

  // A page with nothing to trim starts with the whole page.
  area.set_crop_mode(false);
  show(solid(400, 300, 255, 255, 255));
  area.begin_crop();
  EXPECT_EQ(*impl()._crop_sel, (Selection{0, 0, 400, 300}));
}

TEST_F(PreviewTest, ArrowKeysMoveTheSelectionOnlyInCropMode) {
  show(solid(1000, 500, 255, 255, 255));
  auto key = [&](guint keyval, GdkModifierType state = GdkModifierType(0)) {
    return impl()._on_key_pressed(nullptr, keyval, 0, state);
  };
  EXPECT_FALSE(key(GDK_KEY_Right));  // not in crop mode: the key goes on
  area.begin_crop();
  impl()._crop_sel = Selection{100, 100, 300, 200};
  notified = 0;
  EXPECT_TRUE(key(GDK_KEY_Right));
  EXPECT_TRUE(key(GDK_KEY_Down, GDK_CONTROL_MASK));
  EXPECT_TRUE(key(GDK_KEY_Left, GDK_SHIFT_MASK));
  EXPECT_EQ(*impl()._crop_sel, (Selection{110, 100.5, 300, 200.5}));
  EXPECT_EQ(notified, 3);  // Apply follows the selection
  EXPECT_FALSE(key(GDK_KEY_Return));  // the window's, not the preview's
  EXPECT_FALSE(key(GDK_KEY_a));
}

TEST_F(PreviewTest, TheOutlineShowsOnWhitePaperAndOnDarkPages) {
  for (std::uint8_t paper : {std::uint8_t{255}, std::uint8_t{0}}) {
    show(solid(1700, 2200, paper, paper, paper));
    area.set_crop_mode(true);
    impl()._crop_sel = Selection{100.7, 200.2, 600.9, 900.5};  // drawn at (205, 75, 393, 337)
    Frame f(area, 800, 600);
    // Across the left edge inside the selection: a light line beside a dark band.
    int darkest = 255, lightest = 0;
    for (int x = 201; x <= 209; ++x) {
      darkest = std::min(darkest, f.at(x, 200)[0]);
      lightest = std::max(lightest, f.at(x, 200)[0]);
    }
    EXPECT_LT(darkest, 80) << int(paper);
    EXPECT_GT(lightest, 200) << int(paper);
    area.set_crop_mode(false);
  }
}

}  // namespace
}  // namespace scanner
