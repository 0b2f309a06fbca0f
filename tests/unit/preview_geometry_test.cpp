// The preview's arithmetic: sizes, fit, mappings, hit test and drag rules.
#include "scanner/ui/preview_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace scanner {
namespace {

TEST(PreviewSize, LongerSideAtMost1600WithTruncation) {
  struct Case {
    int w, h, pw, ph;
  };
  const Case cases[] = {
      {1600, 1200, 1600, 1200},  // not above the limit: own size
      {1601, 100, 1600, 99},
      {1700, 2200, 1236, 1600},
      {2156, 1000, 1599, 742},   // 2156 * (1600 / 2156) is just below 1600
      {1606, 1600, 1600, 1594},
      {5, 7, 5, 7},
      // A side that would truncate to 0 pixels gets 1.
      {3300, 2, 1600, 1},
      {1, 5000, 1, 1600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview_size(c.w, c.h, 1600), (SizeI{c.pw, c.ph})) << c.w << "x" << c.h;
  }
}

TEST(ComputeFit, CentresAndScalesEitherWay) {
  struct Case {
    int pw, ph, width, height;
    FitRect fit;
  };
  const Case cases[] = {
      {1236, 1600, 800, 600, {168, 0, 463, 600}},
      {1236, 1600, 801, 600, {169, 0, 463, 600}},
      {100, 50, 400, 300, {0, 50, 400, 200}},  // enlarged
      {1600, 1, 100, 100, {0, 49, 100, 1}},    // at least 1 pixel high
      {100, 50, 0, 0, {-1, -1, 1, 1}},         // floor division of -1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_fit(c.pw, c.ph, c.width, c.height), c.fit) << c.pw << "x" << c.ph << " in " << c.width << "x"
                                                                 << c.height;
  }
}

TEST(Mappings, WidgetRectTruncatesAfterMapping) {
  const FitRect fit{168, 0, 463, 600};
  EXPECT_EQ(widget_rect(fit, 1236, 1600, {100.7, 200.2, 600.9, 900.5}), (Box{205, 75, 393, 337}));
}

TEST(Mappings, ToImageClampsAndHandlesMissingPreview) {
  const FitRect fit{168, 0, 463, 600};
  // Inverse of to_widget inside the preview.
  const PointD w = to_widget(fit, 1236, 1600, 300.0, 800.0);
  const PointD back = to_image(fit, 1236, 1600, w.x, w.y);
  EXPECT_NEAR(back.x, 300.0, 1e-9);
  EXPECT_NEAR(back.y, 800.0, 1e-9);
  // Outside the fitted rectangle the point is clamped to the preview.
  EXPECT_EQ(to_image(fit, 1236, 1600, 0, -50), (PointD{0, 0}));
  EXPECT_EQ(to_image(fit, 1236, 1600, 1000, 700), (PointD{1236, 1600}));
  // No preview, or an empty fit: (0, 0).
  EXPECT_EQ(to_image(fit, 0, 0, 400, 300), (PointD{0, 0}));
  EXPECT_EQ(to_image(FitRect{}, 1236, 1600, 400, 300), (PointD{0, 0}));
}

TEST(CropBoxes, SelectionTruncatesToWholePreviewPixels) {
  EXPECT_EQ(selection_box({10.9, 20.5, 100.99, 200.01}), (Box{10, 20, 100, 200}));
}

TEST(CropBoxes, PreviewBoxMapsToImageWithSecondTruncation) {
  const Box box = selection_box({100.7, 200.2, 600.9, 900.5});
  const Box mapped = preview_box_to_image(box, 1236, 1600, 1700, 2200);
  EXPECT_EQ(mapped, (Box{137, 275, 825, 1237}));
  EXPECT_EQ(mapped.width(), 688);
  EXPECT_EQ(mapped.height(), 962);

  // The double truncation can leave a full-width selection one pixel short.
  const SizeI p = preview_size(1606, 1600, 1600);
  const Box full = preview_box_to_image({0, 0, p.width, p.height}, p.width, p.height, 1606, 1600);
  EXPECT_EQ(full, (Box{0, 0, 1605, 1600}));
  // ... while most sizes map to the whole image.
  EXPECT_EQ(preview_box_to_image({0, 0, 1236, 1600}, 1236, 1600, 1700, 2200), (Box{0, 0, 1700, 2200}));
}

TEST(Overlay, DimmedBandsAroundTheSelection) {
  const FitRect fit{168, 0, 463, 600};
  // Inside on every side: top, bottom, left, right, the sides spanning only the selection's height.
  EXPECT_EQ(dim_bands(fit, {205, 75, 393, 337}), (std::vector<RectD>{{168, 0, 463, 75},
                                                                     {168, 337, 463, 263},
                                                                     {168, 75, 37, 262},
                                                                     {393, 75, 238, 262}}));
  // The whole preview: no band at all, only the outline is drawn.
  EXPECT_TRUE(dim_bands(fit, {168, 0, 631, 600}).empty());
  // Touching the left edge: no left band.
  EXPECT_EQ(dim_bands(fit, {168, 0, 400, 600}), (std::vector<RectD>{{400, 0, 231, 600}}));
  // A selection reaching past the fit vertically keeps side bands within the fit.
  EXPECT_EQ(dim_bands(fit, {200, -10, 300, 700}),
            (std::vector<RectD>{{168, 0, 32, 600}, {300, 0, 331, 600}}));
}

TEST(HitTest, MarginPrecedenceAndCursors) {
  struct Case {
    Box rect;
    double x, y;
    Hit hit;
    std::string cursor;
  };
  const Box r{100, 100, 300, 250};
  const Case cases[] = {
      {r, 95, 96, {HitMode::Corner, 'n', 'w'}, "nw-resize"},
      {r, 300, 250, {HitMode::Corner, 's', 'e'}, "se-resize"},
      {r, 305, 255, {HitMode::Corner, 's', 'e'}, "se-resize"},
      {r, 295, 105, {HitMode::Corner, 'n', 'e'}, "ne-resize"},
      {r, 100, 250, {HitMode::Corner, 's', 'w'}, "sw-resize"},
      {r, 200, 93, {HitMode::Edge, 'n', 0}, "n-resize"},   // 7 < 8
      {r, 200, 92, {HitMode::New, 0, 0}, "crosshair"},     // exactly 8 is not near
      {r, 200, 257, {HitMode::Edge, 's', 0}, "s-resize"},
      {r, 92.5, 150, {HitMode::Edge, 0, 'w'}, "w-resize"},
      {r, 307, 150, {HitMode::Edge, 0, 'e'}, "e-resize"},
      {r, 200, 150, {HitMode::Move, 0, 0}, "move"},
      {r, 305, 260, {HitMode::New, 0, 0}, "crosshair"},    // near the right side, below its span
      {r, 50, 50, {HitMode::New, 0, 0}, "crosshair"},
      // Smaller than the margins: top wins over bottom, left over right.
      {{100, 100, 110, 105}, 105, 102, {HitMode::Corner, 'n', 'w'}, "nw-resize"},
  };
  for (const Case& c : cases) {
    const Hit hit = hit_test(c.rect, c.x, c.y);
    EXPECT_EQ(hit, c.hit) << "at " << c.x << "," << c.y;
    EXPECT_EQ(hit_cursor(hit), c.cursor) << "at " << c.x << "," << c.y;
  }
}

// A drag on a 1236 x 1600 preview with the selection (100, 100, 300, 250).
class DragRules : public ::testing::Test {
 protected:
  static constexpr int kPw = 1236, kPh = 1600;
  std::optional<Selection> sel = Selection{100, 100, 300, 250};

  Selection drag(const Hit& hit, PointD press, PointD to) {
    const Drag d = begin_drag(sel, hit, {0, 0}, press);
    return drag_selection(d, to, kPw, kPh);
  }
};

TEST_F(DragRules, CornerKeepsTheOppositeCorner) {
  const Drag d = begin_drag(sel, {HitMode::Corner, 's', 'e'}, {0, 0}, {300, 250});
  EXPECT_EQ(d.mode, DragMode::Corner);
  EXPECT_EQ(d.fixed.left, 100);
  EXPECT_EQ(d.fixed.top, 100);
  EXPECT_EQ(drag_selection(d, {50, 60}, kPw, kPh), (Selection{50, 60, 100, 100}));

  struct Case {
    char v, h;
    double fx, fy;
  };
  for (const Case& c : {Case{'n', 'w', 300, 250}, Case{'n', 'e', 100, 250}, Case{'s', 'w', 300, 100}}) {
    const Drag other = begin_drag(sel, {HitMode::Corner, c.v, c.h}, {0, 0}, {0, 0});
    EXPECT_EQ(other.fixed.left, c.fx) << c.v << c.h;
    EXPECT_EQ(other.fixed.top, c.fy) << c.v << c.h;
  }
  EXPECT_EQ(sel, (Selection{100, 100, 300, 250}));  // a grab alone changes nothing
}

TEST_F(DragRules, EdgeStopsFourPixelsShortOfTheOppositeSide) {
  const Hit west{HitMode::Edge, 0, 'w'}, east{HitMode::Edge, 0, 'e'};
  const Hit north{HitMode::Edge, 'n', 0}, south{HitMode::Edge, 's', 0};
  EXPECT_EQ(drag(west, {100, 150}, {298, 175}), (Selection{296, 100, 300, 250}));
  EXPECT_EQ(drag(west, {100, 150}, {1000, 175}), (Selection{296, 100, 300, 250}));
  EXPECT_EQ(drag(west, {100, 150}, {20, 175}), (Selection{20, 100, 300, 250}));
  EXPECT_EQ(drag(east, {300, 150}, {0, 150}), (Selection{100, 100, 104, 250}));
  EXPECT_EQ(drag(north, {200, 100}, {200, 0}), (Selection{100, 0, 300, 250}));
  EXPECT_EQ(drag(south, {200, 250}, {200, 100}), (Selection{100, 100, 300, 104}));
  const Drag d = begin_drag(sel, north, {0, 0}, {0, 0});
  EXPECT_EQ(d.axis, 1);
}

TEST_F(DragRules, MoveKeepsSizeAndStaysInside) {
  const Hit move{HitMode::Move, 0, 0};
  EXPECT_EQ(drag(move, {150, 150}, {50, 60}), (Selection{0, 10, 200, 160}));
  EXPECT_EQ(drag(move, {150, 150}, {10, 60}), (Selection{0, 10, 200, 160}));
  EXPECT_EQ(drag(move, {150, 150}, {1236, 150}), (Selection{1036, 100, 1236, 250}));
  EXPECT_EQ(drag(move, {150, 150}, {5000, 150}), (Selection{1036, 100, 1236, 250}));
  EXPECT_EQ(drag(move, {150, 150}, {150, 1600}), (Selection{100, 1450, 300, 1600}));
}

TEST_F(DragRules, NewSpansFromThePressPointInAnyDirection) {
  const Drag d = begin_drag(sel, {}, {10, 10}, {200, 200});
  EXPECT_EQ(d.mode, DragMode::New);
  EXPECT_EQ(sel, (Selection{200, 200, 200, 200}));  // the old selection is replaced at once
  EXPECT_EQ(drag_selection(d, {150, 120}, kPw, kPh), (Selection{150, 120, 200, 200}));
  EXPECT_EQ(drag_selection(d, {250, 120}, kPw, kPh), (Selection{200, 120, 250, 200}));
  EXPECT_EQ(drag_selection(d, {250, 280}, kPw, kPh), (Selection{200, 200, 250, 280}));

  std::optional<Selection> none;
  begin_drag(none, {HitMode::Move, 0, 0}, {0, 0}, {5, 6});  // without a selection every press is new
  EXPECT_EQ(none, (Selection{5, 6, 5, 6}));
}

TEST(DragEnd, SelectionsBelowFourPixelsAreDropped) {
  EXPECT_TRUE(selection_too_small({10, 10, 13.9, 50}));
  EXPECT_TRUE(selection_too_small({10, 10, 50, 13.9}));
  EXPECT_FALSE(selection_too_small({10, 10, 14, 14}));
}

TEST(KeyboardCrop, StartsAtTheAutomaticBoxOrTheWholePage) {
  // 1700 x 2200 image, 1236 x 1600 preview: both sides scale by 0.727...
  EXPECT_EQ(initial_selection(std::nullopt, 1700, 2200, 1236, 1600), (Selection{0, 0, 1236, 1600}));
  const Selection s = initial_selection(Box{170, 220, 1530, 1980}, 1700, 2200, 1236, 1600);
  EXPECT_DOUBLE_EQ(s.left, 170 * 1236.0 / 1700);
  EXPECT_DOUBLE_EQ(s.top, 220 * 1600.0 / 2200);
  EXPECT_DOUBLE_EQ(s.right, 1530 * 1236.0 / 1700);
  EXPECT_DOUBLE_EQ(s.bottom, 1980 * 1600.0 / 2200);
}

TEST(KeyboardCrop, StepsMoveOrResizeAndStayInside) {
  // A 1000 x 500 preview: a step is 10 x 5 pixels, a fine one 1 x 0.5.
  const Selection start{100, 100, 300, 200};
  struct Case {
    const char* what;
    Selection from;
    int dx, dy;
    bool resize, fine;
    Selection expected;
  };
  const Case cases[] = {
      {"right", start, 1, 0, false, false, {110, 100, 310, 200}},
      {"up", start, 0, -1, false, false, {100, 95, 300, 195}},
      {"fine left", start, -1, 0, false, true, {99, 100, 299, 200}},
      {"fine down", start, 0, 1, false, true, {100, 100.5, 300, 200.5}},
      {"stops at the left edge", {4, 0, 204, 100}, -1, 0, false, false, {0, 0, 200, 100}},
      {"stops at the bottom edge", {0, 398, 100, 498}, 0, 1, false, false, {0, 400, 100, 500}},
      {"whole page cannot move", {0, 0, 1000, 500}, 1, 1, false, false, {0, 0, 1000, 500}},
      {"corner out", start, 1, 1, true, false, {100, 100, 310, 205}},
      {"corner in", start, -1, -1, true, true, {100, 100, 299, 199.5}},
      {"corner stops at the page", {0, 0, 995, 498}, 1, 1, true, false, {0, 0, 1000, 500}},
      {"corner keeps the smallest size", {100, 100, 106, 105}, -1, -1, true, false, {100, 100, 104, 104}},
  };
  for (const Case& c : cases) {
    const Selection got = nudge_selection(c.from, c.dx, c.dy, c.resize, c.fine, 1000, 500);
    EXPECT_DOUBLE_EQ(got.left, c.expected.left) << c.what;
    EXPECT_DOUBLE_EQ(got.top, c.expected.top) << c.what;
    EXPECT_DOUBLE_EQ(got.right, c.expected.right) << c.what;
    EXPECT_DOUBLE_EQ(got.bottom, c.expected.bottom) << c.what;
  }
}

}  // namespace
}  // namespace scanner
