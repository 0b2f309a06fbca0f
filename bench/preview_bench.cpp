// One frame of the preview area: a 1236 x 1600 preview (a 1700 x 2200 page
// shown at 1600 pixels) drawn into an 1100 x 720 area, the window's default
// size, through the widget's own draw function.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "scanner/ui/preview.h"
#include "scanner/ui/preview_impl.h"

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
BENCHMARK(BM_preview_frame_cached)->Name("preview_frame/cached")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Every frame has a new fit size (the area alternates between two heights),
// so every frame scales the preview again (on both cores: CPU is the
// process total).
void BM_preview_frame_rescaled(benchmark::State& state) {
  Fixture f;
  int i = 0;
  for (auto _ : state) {
    f.area.draw(f.cr, 1100, (i++ & 1) ? 719 : 720);
    cairo_surface_flush(f.surface);
  }
}
BENCHMARK(BM_preview_frame_rescaled)->Name("preview_frame/rescaled")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A letter page scanned at 1200 dpi, made once.
const scanner::ImagePtr& page_1200dpi() {
  static const scanner::ImagePtr page = make_page(10200, 13200);
  return page;
}

// The work of one preview thread for a 1200 dpi page: Lanczos down to
// 1236 x 1600 on both cores, then the pixel buffer.
void BM_preview_generate_1200dpi(benchmark::State& state) {
  const scanner::ImagePtr& page = page_1200dpi();
  for (auto _ : state) {
    g_object_unref(scanner::generate_preview(page));
  }
}
BENCHMARK(BM_preview_generate_1200dpi)
    ->Name("preview_generate/1200dpi")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

// What the main loop spends on a 1200 dpi page: set_image (which starts the
// thread) plus every main-loop dispatch until the pixel buffer is taken; the
// time the loop sits idle while the thread works is not counted.
void BM_preview_main_loop_1200dpi(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const scanner::ImagePtr& page = page_1200dpi();
  scanner::PreviewArea area;
  for (auto _ : state) {
    auto t0 = clock::now();
    area.set_image(page);
    clock::duration busy = clock::now() - t0;
    while (!area.has_preview()) {
      if (!g_main_context_pending(nullptr)) {
        g_usleep(500);
        continue;
      }
      t0 = clock::now();
      g_main_context_iteration(nullptr, FALSE);
      busy += clock::now() - t0;
    }
    state.SetIterationTime(std::chrono::duration<double>(busy).count());
  }
}
BENCHMARK(BM_preview_main_loop_1200dpi)
    ->Name("preview_main_loop/1200dpi")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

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
