// A mutable drawing surface that is frozen into an immutable Image once.
#pragma once

#include <string>

#include "scanner/image/image.h"

namespace scanner {

class Canvas {
 public:
  // An RGB canvas filled with `background`.
  Canvas(int width, int height, Rgb background);

  int width() const { return width_; }
  int height() const { return height_; }

  void fill(Rgb colour);
  // Rectangles are given by two corners that are both inside:
  // (x0, y0)-(x1, y1) covers x1 - x0 + 1 columns. Clipped to the canvas.
  void fill_rect(int x0, int y0, int x1, int y1, Rgb colour);
  // An outline `line_width` pixels wide drawn inside the rectangle's edge.
  void outline_rect(int x0, int y0, int x1, int y1, Rgb colour, int line_width);
  // UTF-8 text in the default sans font (PangoCairo) with its layout's
  // top-left corner at (x, y). `pixel_size` is the font size in pixels.
  void draw_text(int x, int y, const std::string& text, Rgb colour, int pixel_size = 13);

  Rgb at(int x, int y) const;

  // Hands the pixels over to a new image; the canvas is empty afterwards.
  ImagePtr freeze();

 private:
  int width_;
  int height_;
  PixelBuffer pixels_;
};

}  // namespace scanner
