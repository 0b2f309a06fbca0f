// Main-loop time of the editing commands on a real window, with a mock page
// of the given dpi (RGB, as the default "Color" mode scans it).
//
// Each figure is the handler's own time plus the main-loop work it causes
// until the new preview has been drawn (idle callbacks, layout, the frame).
// The preview's scaling on its worker thread runs alongside and is not
// counted, except where it keeps the main loop busy. Counters split the
// total into `handler_ms` and `after_ms`.
//
// Run under a display: scripts/with-xvfb.sh build/<dir>/bench/edit_bench
#include <adwaita.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "scanner/ui/pixbuf.h"
#include "scanner/image/thumbnail.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/image/autocrop.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/preview_impl.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/window.h"
#include "support/window_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using scanner::ImagePtr;
using scanner::ScannerWindow;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the main loop until `done`, and returns the time spent dispatching
// (not the time spent waiting for a worker).
template <typename Done>
double busy_until(Done done) {
  GMainContext* ctx = g_main_context_default();
  double busy = 0.0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!done() && Clock::now() < deadline) {
    if (g_main_context_pending(ctx)) {
      const auto start = Clock::now();
      g_main_context_iteration(ctx, FALSE);
      busy += ms_since(start);
    } else {
      g_usleep(500);
    }
  }
  return busy;
}

void pump() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// One real window for the whole run, holding one page of the current dpi.
struct Bench {
  GtkApplication* app = nullptr;
  ScannerWindow* win = nullptr;
  int dpi = 0;
  ImagePtr original;

  testing_gui::WindowProbe probe() const { return testing_gui::WindowProbe(win); }

  Bench() {
    app = GTK_APPLICATION(adw_application_new("dev.orvane.scanner.bench", G_APPLICATION_NON_UNIQUE));
    g_application_register(G_APPLICATION(app), nullptr, nullptr);
    win = ScannerWindow::create(app, /*mock=*/true);
    gtk_window_present(win->window());
    busy_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(win->window())); });
  }

  void use_page(int wanted_dpi) {
    if (dpi == wanted_dpi) return;
    dpi = wanted_dpi;
    original = scanner::_mock_scan(dpi, "Color");
    clear();
    probe().batch().append("bench", original);
    probe().pagelist().select(0);
    wait_drawn(0);
  }

  void clear() {
    probe().pagelist().clear_selection();
    std::vector<int> all;
    for (int i = 0; i < probe().batch().size(); ++i) all.push_back(i);
    probe().batch().remove(all);
  }

  // Back to the page as scanned: every step undone.
  void rewind() {
    while (probe().batch().undo(0)) {
    }
  }

  unsigned draws() const { return probe().preview().impl_for_testing().scaled_builds; }

  // Main-loop time until the current image's preview has been drawn.
  double wait_drawn(unsigned draws_before) {
    return busy_until([&] { return probe().preview().has_preview() && draws() != draws_before; });
  }

  // Times `op` and what follows it on the main loop; `reset` runs untimed before.
  template <typename Reset, typename Op>
  void run(benchmark::State& state, Reset reset, Op op) {
    use_page(static_cast<int>(state.range(0)));
    double handler_total = 0.0, after_total = 0.0;
    for (auto _ : state) {
      reset();
      pump();
      const unsigned before = draws();
      const auto start = Clock::now();
      op();
      const double handler = ms_since(start);
      const double after = wait_drawn(before);
      handler_total += handler;
      after_total += after;
      state.SetIterationTime((handler + after) / 1000.0);
      // The next iteration starts from the scanned page again.
      rewind();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["handler_ms"] = handler_total / n;
    state.counters["after_ms"] = after_total / n;
  }
};

Bench& bench() {
  static Bench* b = new Bench;  // lives to the end of the process
  return *b;
}

void BM_edit_rotate(benchmark::State& state) {
  Bench& b = bench();
  b.run(state, [] {}, [&] { b.probe().page().actions().activate("rotate-cw"); });
}

void BM_edit_autocrop(benchmark::State& state) {
  Bench& b = bench();
  // Always from the uncropped page, so every run trims the sheet margin.
  b.run(
      state,
      [] {},
      [&] { b.probe().page().actions().activate("autocrop"); });
}

void BM_edit_contrast_refresh(benchmark::State& state) {
  Bench& b = bench();
  double contrast = 0.5;
  // What the debounce timer does once the slider is still: display image,
  // preview hand-off and thumbnail.
  b.run(
      state,
      [&] {
        contrast = contrast == 0.5 ? 1.0 : 0.5;
        b.probe().page().contrast_moved(contrast);
      },
      [&] { b.probe().page().contrast_rested(); });
}

// Main-loop time of one press of Scan until every page has arrived, the scan
// has ended and the last page's preview is drawn; the longest iteration
// before the first page arrives goes to `worst_gap`.
struct ScanOnMainLoop {
  double busy_ms = 0.0;
  int pages = 0;
};
ScanOnMainLoop scan_on_main_loop(Bench& b, double& worst_gap) {
  const int before = b.probe().batch().size();
  b.probe().scan().start_scan();
  GMainContext* ctx = g_main_context_default();
  ScanOnMainLoop run;
  while (b.probe().scan().busy() || b.probe().batch().size() == before || !b.probe().preview().has_preview()) {
    if (g_main_context_pending(ctx)) {
      const auto start = Clock::now();
      g_main_context_iteration(ctx, FALSE);
      const double spent = ms_since(start);
      run.busy_ms += spent;
      if (b.probe().batch().size() == before) worst_gap = std::max(worst_gap, spent);  // while the worker runs
    } else {
      g_usleep(500);
    }
  }
  run.pages = b.probe().batch().size() - before;
  b.clear();
  pump();
  return run;
}

// A scan keeps the main loop free while the worker draws and scales; only
// the arrival (bed crop when on, thumbnail, selection) runs on it.
// Argument 2 is the source: 0 the flatbed, 1 the mock feeder (five
// sheets); the time is per page, so that a feeder sheet compares with a
// flatbed page.
void BM_scan_main_loop(benchmark::State& state) {
  Bench& b = bench();
  b.dpi = 0;  // the batch changes here; the next benchmark starts afresh
  b.probe().workspace().settings.resolution = static_cast<int>(state.range(0));
  b.probe().workspace().settings.mode = "Color";
  b.probe().workspace().settings.autocrop_bed = false;
  const bool feeder = state.range(1) == 1;
  auto offered = [&] { return gtk_widget_get_visible(b.probe().widget("source-choice")) != FALSE; };
  busy_until(offered);
  if (!offered()) state.SkipWithError("the mock scanner offered no sources");
  gtk_drop_down_set_selected(GTK_DROP_DOWN(b.probe().widget("source-choice")), feeder ? 1 : 0);
  double worst_gap = 0.0;
  for (auto _ : state) {
    const ScanOnMainLoop run = scan_on_main_loop(b, worst_gap);
    state.SetIterationTime(run.busy_ms / 1000.0 / std::max(1, run.pages));
  }
  state.counters["worst_iteration_during_scan_ms"] = worst_gap;
}

// Where a handler's time goes: each step it takes, alone, on the same page.
void BM_edit_steps(benchmark::State& state) {
  const ImagePtr page = scanner::_mock_scan(static_cast<int>(state.range(0)), "Color");
  double rotate = 0, autocrop = 0, crop = 0, display = 0, thumbnail = 0, preview = 0;
  scanner::PreviewArea area;
  for (auto _ : state) {
    auto t = Clock::now();
    ImagePtr turned = scanner::rotate_cw(page);
    rotate += ms_since(t);
    t = Clock::now();
    ImagePtr trimmed = scanner::autocrop(page);
    autocrop += ms_since(t);
    t = Clock::now();
    ImagePtr cropped = scanner::crop(page, {60, 60, page->width() - 60, page->height() - 60});
    crop += ms_since(t);
    t = Clock::now();
    ImagePtr shown = scanner::display_image(page, 1.0);
    display += ms_since(t);
    t = Clock::now();
    GdkPixbuf* thumb = scanner::image_to_pixbuf(scanner::thumbnail_image(shown, scanner::THUMB_WIDTH));
    GdkTexture* texture = gdk_texture_new_for_pixbuf(thumb);
    thumbnail += ms_since(t);
    g_object_unref(texture);
    g_object_unref(thumb);
    t = Clock::now();
    area.set_image(shown);
    preview += ms_since(t);
    benchmark::DoNotOptimize(turned);
    benchmark::DoNotOptimize(trimmed);
    benchmark::DoNotOptimize(cropped);
    pump();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rotate_ms"] = rotate / n;
  state.counters["autocrop_ms"] = autocrop / n;  // includes its crop when it trims
  state.counters["crop_ms"] = crop / n;
  state.counters["display_ms"] = display / n;
  state.counters["thumbnail_ms"] = thumbnail / n;
  state.counters["set_image_ms"] = preview / n;
}

void dpis(benchmark::internal::Benchmark* b) {
  b->Arg(300)->Arg(1200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
}

BENCHMARK(BM_edit_rotate)->Name("edit_rotate")->Apply(dpis);
BENCHMARK(BM_edit_autocrop)->Name("edit_autocrop")->Apply(dpis);
BENCHMARK(BM_edit_contrast_refresh)->Name("edit_contrast_refresh")->Apply(dpis);
BENCHMARK(BM_edit_steps)->Name("edit_steps")->Arg(300)->Arg(1200)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_main_loop)
    ->Name("scan_main_loop")
    ->ArgNames({"dpi", "feeder"})
    ->Args({1200, 0})
    ->Args({1200, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "edit_bench needs a display (run it through scripts/with-xvfb.sh)\n");
    return 1;
  }
  adw_init();
  // The window keeps its batch on disk, as in use, but never in the user's own folder.
  char state[] = "/tmp/edit-bench-state-XXXXXX";
  if (mkdtemp(state)) setenv("XDG_STATE_HOME", state, 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
