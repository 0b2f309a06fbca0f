// The arithmetic of the preview area and its crop rectangle: preview sizes,
// the fitted rectangle, the mappings between preview pixels and widget
// coordinates, the hit test and the drag rules. Pure functions, so that the
// numbers can be checked without a display.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

struct PointD {
  double x = 0, y = 0;
  friend bool operator==(const PointD&, const PointD&) = default;
};

// A crop selection in preview pixels: (left, top, right, bottom), real numbers.
struct Selection {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// Where the preview is drawn, in widget coordinates.
struct FitRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const FitRect&, const FitRect&) = default;
};

struct RectD {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const RectD&, const RectD&) = default;
};

struct SizeI {
  int width = 0, height = 0;
  friend bool operator==(const SizeI&, const SizeI&) = default;
};

// Floor division (toward negative infinity) for a positive divisor.
inline int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Size of the preview of a w x h image: at most `max_dim` on the longer side,
// each product truncated. A side that would truncate to 0 (sides differing by
// more than a factor of max_dim) gets 1 pixel.
inline SizeI preview_size(int w, int h, int max_dim) {
  if (w <= max_dim && h <= max_dim) return {w, h};
  const double scale = static_cast<double>(max_dim) / std::max(w, h);
  return {std::max(1, static_cast<int>(w * scale)), std::max(1, static_cast<int>(h * scale))};
}

// The pw x ph preview fitted into a width x height area, centred, enlarged
// when smaller; at least 1 x 1.
inline FitRect compute_fit(int pw, int ph, int width, int height) {
  const double scale = std::min(static_cast<double>(width) / pw, static_cast<double>(height) / ph);
  const int fw = std::max(1, static_cast<int>(pw * scale));
  const int fh = std::max(1, static_cast<int>(ph * scale));
  return {floor_div(width - fw, 2), floor_div(height - fh, 2), fw, fh};
}

// Preview pixels to widget coordinates, unclamped.
inline PointD to_widget(const FitRect& fit, int pw, int ph, double ix, double iy) {
  return {fit.x + ix * fit.width / pw, fit.y + iy * fit.height / ph};
}

// Widget coordinates to preview pixels, clamped to the preview. (0, 0)
// without a preview (pw or ph 0) or with an empty fit.
inline PointD to_image(const FitRect& fit, int pw, int ph, double wx, double wy) {
  if (pw <= 0 || ph <= 0 || fit.width == 0 || fit.height == 0) return {0, 0};
  const double ix = (wx - fit.x) * pw / fit.width;
  const double iy = (wy - fit.y) * ph / fit.height;
  return {std::min(std::max(ix, 0.0), static_cast<double>(pw)), std::min(std::max(iy, 0.0), static_cast<double>(ph))};
}

// The selection in widget coordinates, truncated: (x0, y0, x1, y1).
inline Box widget_rect(const FitRect& fit, int pw, int ph, const Selection& sel) {
  const PointD a = to_widget(fit, pw, ph, sel.left, sel.top);
  const PointD b = to_widget(fit, pw, ph, sel.right, sel.bottom);
  return {static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(b.x), static_cast<int>(b.y)};
}

// The selection in whole preview pixels (truncated; the values are never negative).
inline Box selection_box(const Selection& sel) {
  return {static_cast<int>(sel.left), static_cast<int>(sel.top), static_cast<int>(sel.right),
          static_cast<int>(sel.bottom)};
}

// A box in preview pixels scaled to the iw x ih image, each value truncated.
inline Box preview_box_to_image(const Box& box, int pw, int ph, int iw, int ih) {
  const double sx = static_cast<double>(iw) / pw;
  const double sy = static_cast<double>(ih) / ph;
  return {static_cast<int>(box.left * sx), static_cast<int>(box.top * sy), static_cast<int>(box.right * sx),
          static_cast<int>(box.bottom * sy)};
}

// The dimmed bands around the selection drawn at `sel` (widget rectangle),
// clipped later to the fit: top, bottom, left, right, each only when present.
inline std::vector<RectD> dim_bands(const FitRect& fit, const Box& sel) {
  const int ix0 = fit.x, iy0 = fit.y, ix1 = fit.x + fit.width, iy1 = fit.y + fit.height;
  std::vector<RectD> bands;
  if (sel.top > iy0) bands.push_back({double(ix0), double(iy0), double(ix1 - ix0), double(sel.top - iy0)});
  if (sel.bottom < iy1) bands.push_back({double(ix0), double(sel.bottom), double(ix1 - ix0), double(iy1 - sel.bottom)});
  const int top = std::max(iy0, sel.top), bottom = std::min(iy1, sel.bottom);
  if (sel.left > ix0 && bottom > top)
    bands.push_back({double(ix0), double(top), double(sel.left - ix0), double(bottom - top)});
  if (sel.right < ix1 && bottom > top)
    bands.push_back({double(sel.right), double(top), double(ix1 - sel.right), double(bottom - top)});
  return bands;
}

// ---- crop interaction ----

inline constexpr double kHitMargin = 8;       // widget pixels; same as HIT_MARGIN
inline constexpr double kMinSelection = 4;    // preview pixels

enum class HitMode { New, Corner, Edge, Move };

// A hit with its detail: for a corner both sides, for an edge one of them
// ('n' or 's' in v, 'w' or 'e' in h); 0 where absent.
struct Hit {
  HitMode mode = HitMode::New;
  char v = 0;
  char h = 0;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// What a press at (mx, my) would do to the selection drawn at `r` (widget
// rectangle). Corners win over edges, edges over moving, moving over a new
// rectangle; top wins over bottom and left over right.
inline Hit hit_test(const Box& r, double mx, double my) {
  const bool near_l = std::abs(mx - r.left) < kHitMargin;
  const bool near_r = std::abs(mx - r.right) < kHitMargin;
  const bool near_t = std::abs(my - r.top) < kHitMargin;
  const bool near_b = std::abs(my - r.bottom) < kHitMargin;
  const bool inside_x = r.left <= mx && mx <= r.right;
  const bool inside_y = r.top <= my && my <= r.bottom;
  const char v = near_t ? 'n' : near_b ? 's' : 0;
  const char h = near_l ? 'w' : near_r ? 'e' : 0;
  if (v && h) return {HitMode::Corner, v, h};
  if (v && inside_x) return {HitMode::Edge, v, 0};
  if (h && inside_y) return {HitMode::Edge, 0, h};
  if (inside_x && inside_y) return {HitMode::Move, 0, 0};
  return {};
}

// The named cursor that shows what a press with this hit would do.
inline const char* hit_cursor(const Hit& hit) {
  switch (hit.mode) {
    case HitMode::Corner:
      if (hit.v == 'n') return hit.h == 'w' ? "nw-resize" : "ne-resize";
      return hit.h == 'w' ? "sw-resize" : "se-resize";
    case HitMode::Edge:
      switch (hit.v ? hit.v : hit.h) {
        case 'n': return "n-resize";
        case 's': return "s-resize";
        case 'e': return "e-resize";
        default: return "w-resize";
      }
    case HitMode::Move: return "move";
    case HitMode::New: break;
  }
  return "crosshair";
}

enum class DragMode { New, Corner, Edge, Move };

// One pointer drag, from the press to the release.
struct Drag {
  PointD origin;                 // press point, widget coordinates
  DragMode mode = DragMode::New;
  // "new" and "corner": the corner that stays, in (left, top); "edge" and
  // "move": the selection as it was at the press.
  Selection fixed;
  int axis = 0;                  // "edge": 0 left, 1 top, 2 right, 3 bottom
  PointD image_origin;           // "move": press point in preview pixels
};

// Starts a drag at `origin` (widget) = `press` (preview pixels, clamped).
// `hit` is the hit test at the press when a selection exists. A "new" drag
// replaces the selection with an empty one at the press point.
inline Drag begin_drag(std::optional<Selection>& sel, const Hit& hit, PointD origin, PointD press) {
  Drag d;
  d.origin = origin;
  if (sel) {
    const Selection s = *sel;
    switch (hit.mode) {
      case HitMode::Corner:
        d.mode = DragMode::Corner;
        d.fixed = {hit.h == 'e' ? s.left : s.right, hit.v == 's' ? s.top : s.bottom, 0, 0};
        return d;
      case HitMode::Edge: {
        const char side = hit.v ? hit.v : hit.h;
        d.mode = DragMode::Edge;
        d.fixed = s;
        d.axis = side == 'n' ? 1 : side == 's' ? 3 : side == 'w' ? 0 : 2;
        return d;
      }
      case HitMode::Move:
        d.mode = DragMode::Move;
        d.fixed = s;
        d.image_origin = press;
        return d;
      case HitMode::New:
        break;
    }
  }
  d.mode = DragMode::New;
  d.fixed = {press.x, press.y, 0, 0};
  sel = Selection{press.x, press.y, press.x, press.y};
  return d;
}

// The selection while the pointer is at `p` (preview pixels, clamped) in a
// pw x ph preview.
inline Selection drag_selection(const Drag& d, PointD p, int pw, int ph) {
  const Selection& f = d.fixed;
  switch (d.mode) {
    case DragMode::New:
    case DragMode::Corner:
      return {std::min(f.left, p.x), std::min(f.top, p.y), std::max(f.left, p.x), std::max(f.top, p.y)};
    case DragMode::Edge:
      switch (d.axis) {
        case 0: return {std::min(p.x, f.right - kMinSelection), f.top, f.right, f.bottom};
        case 1: return {f.left, std::min(p.y, f.bottom - kMinSelection), f.right, f.bottom};
        case 2: return {f.left, f.top, std::max(p.x, f.left + kMinSelection), f.bottom};
        default: return {f.left, f.top, f.right, std::max(p.y, f.top + kMinSelection)};
      }
    case DragMode::Move: {
      double dx = p.x - d.image_origin.x;
      double dy = p.y - d.image_origin.y;
      dx = std::min(std::max(dx, -f.left), pw - f.right);
      dy = std::min(std::max(dy, -f.top), ph - f.bottom);
      return {f.left + dx, f.top + dy, f.right + dx, f.bottom + dy};
    }
  }
  return f;
}

// A selection left at the end of a drag is kept only from 4 x 4 preview pixels.
inline bool selection_too_small(const Selection& s) {
  return s.right - s.left < kMinSelection || s.bottom - s.top < kMinSelection;
}

// ---- crop by keyboard ----

// Part of the preview side that one arrow key moves the selection by, and
// the same with Ctrl held.
inline constexpr double kKeyStep = 0.01;
inline constexpr double kFineKeyStep = 0.001;

// Where a keyboard crop starts in a pw x ph preview of an iw x ih image:
// `box` (image pixels) scaled to the preview, or the whole preview.
inline Selection initial_selection(const std::optional<Box>& box, int iw, int ih, int pw, int ph) {
  if (!box || iw <= 0 || ih <= 0) return {0, 0, double(pw), double(ph)};
  const double sx = double(pw) / iw, sy = double(ph) / ih;
  return {box->left * sx, box->top * sy, box->right * sx, box->bottom * sy};
}

// The selection after arrow keys worth (dx, dy) steps: moved as a whole, or
// with `resize` only its bottom-right corner. It stays inside the pw x ph
// preview and at least kMinSelection on each side.
inline Selection nudge_selection(const Selection& s, int dx, int dy, bool resize, bool fine, int pw, int ph) {
  const double part = fine ? kFineKeyStep : kKeyStep;
  const double mx = dx * part * pw, my = dy * part * ph;
  if (resize) {
    const double right = std::clamp(s.right + mx, std::min(s.left + kMinSelection, double(pw)), double(pw));
    const double bottom = std::clamp(s.bottom + my, std::min(s.top + kMinSelection, double(ph)), double(ph));
    return {s.left, s.top, right, bottom};
  }
  const double cx = std::clamp(mx, -s.left, std::max(0.0, pw - s.right));
  const double cy = std::clamp(my, -s.top, std::max(0.0, ph - s.bottom));
  return {s.left + cx, s.top + cy, s.right + cx, s.bottom + cy};
}

}  // namespace scanner
