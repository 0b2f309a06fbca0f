// One frame of the preview area: a 1236 x 1600 preview (a 1700 x 2200 page
// shown at 1600 pixels) drawn into an 1100 x 720 area, the window's default
// size, through the widget's own draw function.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>

#include "scanner/ui/preview.h"

namespace {

scanner::ImagePtr make_page(int w, int h) {
  scanner::PixelBuffer px = scanner::alloc_pixels(static_cast<std::size_t>(w) * h * 3);
  std::uint8_t* p = px.get();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
    }
  return scanner::Image::wrap(w, h, scanner::PixelKind::RGB8, std::move(px));
}

struct Fixture {
  scanner::PreviewArea area;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1100, 720);
  cairo_t* cr = cairo_create(surface);

  Fixture() {
    area.set_image(make_page(1236, 1600));
    // The preview is made on its own thread and handed over on the main loop.
    while (!area.has_preview()) g_main_context_iteration(nullptr, TRUE);
  }
  ~Fixture() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_preview_frame_cached(benchmark::State& state) {
  Fixture f;
  f.area.draw(f.cr, 1100, 720);  // makes the cached copy once
  for (auto _ : state) {
    f.area.draw(f.cr, 1100, 720);
    cairo_surface_flush(f.surface);
  }
}
BENCHMARK(BM_preview_frame_cached)->Name("preview_frame/cached")->Unit(benchmark::kMillisecond);

// Every frame has a new fit size (the area alternates between two heights),
// so every frame scales the preview again.
void BM_preview_frame_rescaled(benchmark::State& state) {
  Fixture f;
  int i = 0;
  for (auto _ : state) {
    f.area.draw(f.cr, 1100, (i++ & 1) ? 719 : 720);
    cairo_surface_flush(f.surface);
  }
}
BENCHMARK(BM_preview_frame_rescaled)->Name("preview_frame/rescaled")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "preview_bench needs an X display (run it through scripts/with-xvfb.sh)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
