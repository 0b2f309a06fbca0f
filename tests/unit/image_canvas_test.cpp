// Drawing on a Canvas: rectangles with both corners inside, outlines drawn
// inside the edge, and text.
#include <gtest/gtest.h>

#include <string>

#include "scanner/image/canvas.h"

namespace scanner {
namespace {

// Background colour; picture and ink_of treat exactly this colour as empty.
constexpr Rgb kPaper{252, 250, 246};
constexpr Rgb kInk{60, 60, 60};

// An exact match on all channels, so an antialiased edge pixel never counts as paper.
bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The canvas as a picture: '.' paper, '#' the given colour, '?' anything else.
std::string picture(const Canvas& c, Rgb colour) {
  std::string s;
  // One line per row, joined with newlines, so an expected picture can be written as a single
  // string.
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      Rgb p = c.at(x, y);
      s += same(p, kPaper) ? '.' : same(p, colour) ? '#' : '?';
    }
    s += '\n';
  }
  return s;
}

TEST(Canvas, RectanglesIncludeBothCorners) {
  const Rgb red{200, 0, 0};
  // fill_rect takes inclusive corners in any order and clips them to the 6x4 canvas. For example,
  // (1,1)-(3,2) fills columns 1 to 3 of rows 1 and 2.
  struct Case {
    int x0, y0, x1, y1;
    const char* expected;
  } cases[] = {
      {1, 1, 3, 2, "......\n.###..\n.###..\n......\n"},
      {2, 2, 2, 2, "......\n......\n..#...\n......\n"},
      {-3, -3, 0, 1, "#.....\n#.....\n......\n......\n"},  // clipped
      {4, 3, 9, 9, "......\n......\n......\n....##\n"},
      {3, 2, 1, 1, "......\n.###..\n.###..\n......\n"},   // corners in any order
      {7, 0, 9, 3, "......\n......\n......\n......\n"},   // wholly outside
  };
  for (const auto& c : cases) {
    // A fresh canvas for each case, so earlier fills don't show in later pictures.
    Canvas canvas(6, 4, kPaper);
    canvas.fill_rect(c.x0, c.y0, c.x1, c.y1, red);
    EXPECT_EQ(picture(canvas, red), c.expected) << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
  }
}

// Width w paints w pixels inward from each edge of the inclusive box (1,1)-(7,5). At width 3, the
// 5-row box gets three rows from the top and three from the bottom, which overlap and fill it.
TEST(Canvas, OutlineLiesInsideTheRectangle) {
  const Rgb grey{190, 190, 190};
  struct Case {
    int width;
    const char* expected;
  } cases[] = {
      {1, ".........\n.#######.\n.#.....#.\n.#.....#.\n.#.....#.\n.#######.\n.........\n"},
      {2, ".........\n.#######.\n.#######.\n.##...##.\n.#######.\n.#######.\n.........\n"},
      {3, ".........\n.#######.\n.#######.\n.#######.\n.#######.\n.#######.\n.........\n"},  // fills it
  };
  for (const auto& c : cases) {
    Canvas canvas(9, 7, kPaper);
    canvas.outline_rect(1, 1, 7, 5, grey, c.width);
    EXPECT_EQ(picture(canvas, grey), c.expected) << "width " << c.width;
  }
}

TEST(Canvas, FillAndFreeze) {
  Canvas canvas(3, 2, kPaper);
  canvas.fill(Rgb{1, 2, 3});
  canvas.fill_rect(2, 1, 2, 1, Rgb{9, 8, 7});
  // freeze hands the pixels over as an RGB8 image and leaves the canvas at 0x0. The 3x2x3 = 18
  // bytes end with 9, 8, 7 for pixel (2,1).
  ImagePtr img = canvas.freeze();
  ASSERT_EQ(img->kind(), PixelKind::RGB8);
  ASSERT_EQ(img->width(), 3);
  ASSERT_EQ(img->height(), 2);
  EXPECT_EQ(std::vector<std::uint8_t>(img->data(), img->data() + 18),
            (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 9, 8, 7}));
  EXPECT_EQ(canvas.width(), 0);
  EXPECT_EQ(canvas.height(), 0);
}

struct Ink {
  // The bounds start inverted, so the first ink pixel sets all four. right stays -1 when nothing
  // was drawn, which the ASSERT_GE(right, 0) checks rely on.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int darkest = 255;
};

Ink ink_of(const Canvas& c) {
  Ink ink;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      Rgb p = c.at(x, y);
      if (same(p, kPaper)) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      // Only green is tracked. kInk is 60 in every channel, so green shows how dark the ink got.
      ink.darkest = std::min<int>(ink.darkest, p.g);
    }
  return ink;
}

// (x, y) is the top-left corner of the text, not its baseline. Ink must start at or after (30,
// 20), begin within 10 pixels to the right, and at the default size end before row 45.
TEST(Canvas, TextIsDrawnFromItsTopLeftCorner) {
  Canvas canvas(400, 80, kPaper);
  canvas.draw_text(30, 20, "Scan test page \u2014 300 dpi", kInk);
  Ink ink = ink_of(canvas);
  ASSERT_GE(ink.right, 0) << "nothing drawn";
  EXPECT_GE(ink.left, 30);
  EXPECT_GE(ink.top, 20);
  EXPECT_LT(ink.left, 40);
  EXPECT_LT(ink.bottom, 20 + 25);  // a small font
  EXPECT_GT(ink.right - ink.left, 100);
  EXPECT_LE(ink.darkest, 70);  // glyph stems reach the text colour (antialiasing only softens edges)
  EXPECT_GE(ink.darkest, 60);
}

// The em dash must come from the font as a long thin bar, not as a
// replacement box.
TEST(Canvas, EmDashRendersAsADash) {
  Canvas canvas(200, 120, kPaper);
  // At size 80 the dash is large enough that a width more than four times its height sets it apart
  // from a roughly square box.
  canvas.draw_text(10, 10, "\u2014", kInk, 80);
  Ink ink = ink_of(canvas);
  ASSERT_GE(ink.right, 0);
  const int w = ink.right - ink.left + 1;
  const int h = ink.bottom - ink.top + 1;
  EXPECT_GT(w, 4 * h) << w << "x" << h;
}

TEST(Canvas, TextIsClippedAtTheEdges) {
  Canvas canvas(40, 10, kPaper);
  // Text starting above and left of the canvas, and text running past its right edge, must draw
  // only the visible part. Text far outside only has to return.
  canvas.draw_text(-20, -5, "Clipped text", kInk, 20);
  canvas.draw_text(35, 5, "Clipped text", kInk, 20);
  EXPECT_GE(ink_of(canvas).right, 0);
  canvas.draw_text(500, 500, "Far away", kInk);
}

}  // namespace
}  // namespace scanner
