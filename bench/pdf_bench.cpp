// PDF export and text recognition, with their yardsticks in the same run.
//
//   pdf_write/200x300       two hundred such pages: time, file size and the
//                           growth of the process's peak memory
//   pdf_write/10x300        ten 300 dpi colour mock pages written as a JPEG
//                           PDF (quality 85), as the save thread writes them
//   png_write_pages/10x300  the same ten pages saved as PNG files (target:
//                           pdf_write at most 0.5x this)
//   pdf_size/...            bytes per page at quality 85 (counter)
//   ocr_page/300            one A4 text page at 300 dpi, one engine
//   ocr_batch/10x300        ten such pages on the recognition pool
//   ocr_serial/10x300       the same ten pages one after another on a pool
//                           of one thread (target: ocr_batch at most 0.6x this)
//   ocr_main_loop/4x300     a real window recognising four pages in the
//                           background while pages are selected in turn: the
//                           longest main-loop iteration (target < 50 ms)
//
// Run under a display: scripts/with-xvfb.sh build/<dir>/bench/pdf_bench
#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/export_messages.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/ocr/recognition_pool.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/save_files.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/window.h"
#include "support/window_probe.h"
#include "support/text_page.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace scanner;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const fs::path& folder() {
  static const fs::path path = [] {
    std::string templ = (fs::temp_directory_path() / "pdf-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return fs::path(templ);
  }();
  return path;
}

void clear_folder() {
  for (const auto& e : fs::directory_iterator(folder())) fs::remove_all(e.path());
}

// Ten distinct page images with the same pixels (results are kept per image).
StoredImagePtr stored(ImagePtr image) { return StoredImage::in_memory(std::move(image)); }

std::vector<ImagePtr> copies(const ImagePtr& image, int n) {
  std::vector<ImagePtr> out;
  for (int i = 0; i < n; ++i) {
    PixelBuffer pixels = alloc_pixels(image->size_bytes());
    std::memcpy(pixels.get(), image->data(), image->size_bytes());
    out.push_back(Image::wrap(image->width(), image->height(), image->kind(), std::move(pixels)));
  }
  return out;
}

const ImagePtr& mock_page() {
  static const ImagePtr page = _mock_scan(300, "Color");
  return page;
}

const test::TextPage& text_page() {
  static const test::TextPage page = test::text_page(300);
  return page;
}

void BM_pdf_write(benchmark::State& state) {
  const std::vector<PageSnapshot> pages(10, PageSnapshot{.image = stored(mock_page()), .contrast = 0.0, .resolution = 300});
  for (auto _ : state) {
    write_pdf_new(folder().string(), "bench", pages, {});
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
}

// Two hundred pages: the process's peak memory grows by a few encoded pages,
// not by the document (run first, so that no earlier peak hides it).
void BM_pdf_write_many(benchmark::State& state) {
  const std::vector<PageSnapshot> pages(200, PageSnapshot{.image = stored(mock_page()), .contrast = 0.0, .resolution = 300});
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    bytes = fs::file_size(write_pdf_new(folder().string(), "many", pages, {}).path);
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}

void BM_png_write_pages(benchmark::State& state) {
  std::vector<PageSnapshot> pages;
  for (int i = 0; i < 10; ++i) pages.push_back(PageSnapshot{.name = "p" + std::to_string(i), .image = stored(mock_page())});
  for (auto _ : state) {
    const SaveResult result = save_snapshot(folder().string(), pages);
    if (!result.ok) state.SkipWithError(scanner::save_message(result).c_str());
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
}

void BM_pdf_size(benchmark::State& state, bool text) {
  const ImagePtr image = text ? text_page().image : mock_page();
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    const PdfResult result = write_pdf_new(folder().string(), "size", {PageSnapshot{.image = stored(image), .contrast = 0.0, .resolution = 300}}, {});
    bytes = fs::file_size(result.path);
    clear_folder();
  }
  state.counters["bytes_per_page"] = static_cast<double>(bytes);
  state.counters["pixels"] = static_cast<double>(image->width()) * image->height();
}

void BM_ocr_page(benchmark::State& state) {
  Recognizer recognizer("eng");
  std::size_t words = 0;
  for (auto _ : state) words = recognizer.recognize(text_page().image, 300).words.size();
  state.counters["words"] = static_cast<double>(words);
}

// Ten new pages on a pool of `threads` workers (0: one per core), timed
// from handing them over to the last result. Both run on the pool's
// batch-scheduled workers, so the two figures compare like with like.
void ocr_on_pool(benchmark::State& state, int threads) {
  RecognitionPool pool(threads);
  const CancelToken never;
  // Each worker loads its engine once, outside the timing.
  const auto images = copies(text_page().image, 2);
  const std::vector<PageSnapshot> warm = {PageSnapshot{.image = stored(images[0])},
                                          PageSnapshot{.image = stored(images[1])}};
  pool.want(warm, "eng");
  pool.wait(warm[1], "eng", never);
  pool.wait(warm[0], "eng", never);
  for (auto _ : state) {
    state.PauseTiming();
    const auto pages = copies(text_page().image, 10);  // new images: nothing is known yet
    std::vector<PageSnapshot> jobs;
    for (const ImagePtr& page : pages) jobs.push_back(PageSnapshot{.image = stored(page)});
    state.ResumeTiming();
    pool.want(jobs, "eng");
    for (const PageSnapshot& job : jobs) pool.wait(job, "eng", never);
  }
}

void BM_ocr_batch(benchmark::State& state) { ocr_on_pool(state, 0); }
void BM_ocr_serial(benchmark::State& state) { ocr_on_pool(state, 1); }

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void pump() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void BM_ocr_main_loop(benchmark::State& state) {
  GtkApplication* app =
      GTK_APPLICATION(adw_application_new("dev.orvane.scanner.bench", G_APPLICATION_NON_UNIQUE));
  g_application_register(G_APPLICATION(app), nullptr, nullptr);
  ScannerWindow* win = ScannerWindow::create(app, /*mock=*/true);
  gtk_window_present(win->window());
  while (!gtk_widget_get_mapped(GTK_WIDGET(win->window()))) g_main_context_iteration(nullptr, TRUE);
  const testing_gui::WindowProbe probe(win);
  probe.workspace().settings.save_format = "searchable-pdf";
  double worst = 0.0, worst_cpu = 0.0;
  for (auto _ : state) {
    probe.pagelist().clear_selection();
    std::vector<int> all;
    for (int i = 0; i < probe.batch().size(); ++i) all.push_back(i);
    probe.batch().remove(all);
    pump();
    const auto start = Clock::now();
    for (const ImagePtr& page : copies(text_page().image, 4)) probe.batch().append("p", page);
    pump();  // the pages' arrival is not recognition's cost
    probe.exporter().sync_recognition();
    // The user looks through the pages while they are recognised.
    int next = 0;
    auto switched = Clock::now();
    while (probe.exporter().recognition()->pending() > 0) {
      if (ms_since(switched) > 200) {
        probe.pagelist().select(next++ % 4);
        switched = Clock::now();
      }
      if (g_main_context_pending(nullptr)) {
        const auto begin = Clock::now();
        const double cpu_begin = thread_cpu_ms();
        g_main_context_iteration(nullptr, FALSE);
        const double spent = ms_since(begin);
        if (spent > worst) {
          worst = spent;
          worst_cpu = thread_cpu_ms() - cpu_begin;
        }
      } else {
        g_usleep(500);
      }
    }
    state.SetIterationTime(ms_since(start) / 1000.0);
  }
  state.counters["longest_iteration_ms"] = worst;
  // Its own CPU time: on a loaded machine the wall time includes waiting
  // for a core.
  state.counters["longest_iteration_cpu_ms"] = worst_cpu;
  gtk_window_destroy(win->window());
  pump();
  g_object_unref(app);
}

BENCHMARK(BM_pdf_write_many)->Name("pdf_write/200x300")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_pdf_write)->Name("pdf_write/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_png_write_pages)->Name("png_write_pages/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_pdf_size, mock_page_300, false)->Name("pdf_size/mock_page_300")->Iterations(1);
BENCHMARK_CAPTURE(BM_pdf_size, text_page_300, true)->Name("pdf_size/text_page_300")->Iterations(1);
BENCHMARK(BM_ocr_page)->Name("ocr_page/300")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ocr_batch)->Name("ocr_batch/10x300")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ocr_serial)->Name("ocr_serial/10x300")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ocr_main_loop)->Name("ocr_main_loop/4x300")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Draw as the program does: it turns OpenGL off (see init_gtk in app.cpp),
  // and OpenGL rendered in software makes the main loop wait for its threads.
  if (g_getenv("GSK_RENDERER") == nullptr && g_getenv("GDK_DEBUG") == nullptr) g_setenv("GDK_DEBUG", "gl-disable", TRUE);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "pdf_bench needs a display (run it through scripts/with-xvfb.sh)\n");
    return 1;
  }
  adw_init();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
