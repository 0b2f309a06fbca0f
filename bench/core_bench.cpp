// Image operations on mock pages at 300, 600 and 1200 dpi. Every operation
// includes the allocation of its result, as a user experiences it. `memcpy`
// (bytes copied between two buffers that were touched before) is the
// yardstick; bench/ratios.sh divides by memcpy/1200.
#include <benchmark/benchmark.h>
#include <glib/gstdio.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "scanner/image/thumbnail.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/document/page.h"
#include "scanner/ui/pixbuf.h"
#include "scanner/image/autocrop.h"

namespace {

using scanner::ImagePtr;

// Pages are drawn once per (dpi, mode) and shared by all benchmarks.
const ImagePtr& page(int dpi, const std::string& mode) {
  // The lock covers the whole draw, so when several benchmark threads ask for the same page at
  // once, the first one draws it and the rest wait for it instead of drawing it again.
  static std::mutex lock;
  static std::map<std::pair<int, std::string>, ImagePtr> pages;
  std::lock_guard guard(lock);
  // operator[] inserts an empty pointer the first time a key is seen. std::map never moves its
  // nodes, so references returned earlier stay valid after later pages are added.
  ImagePtr& p = pages[{dpi, mode}];
  if (!p) p = scanner::_mock_scan(dpi, mode);
  return p;
}

// The dpi is the benchmark's first argument, which dpis sets to 300, 600 or 1200.
const ImagePtr& colour(const benchmark::State& state) { return page(static_cast<int>(state.range(0)), "Color"); }
const ImagePtr& grey(const benchmark::State& state) { return page(static_cast<int>(state.range(0)), "Gray"); }

// Each iteration counts the input page's bytes, so the rate can be compared with memcpy's rate on
// the colour page of the same dpi.
void set_bytes(benchmark::State& state, const ImagePtr& image) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image->size_bytes()));
}

void BM_memcpy(benchmark::State& state) {
  // Sizing the copy from the colour page makes memcpy/dpi move as many bytes as each colour
  // operation reads at that dpi.
  const std::size_t n = colour(state)->size_bytes();
  std::vector<std::uint8_t> a(n, 1), b(n, 2);  // both touched before timing
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  // The product is taken in size_t and only then cast.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_mock_scan(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(scanner::_mock_scan(dpi, "Color"));
}

// Runs `op` on the page and drops the result inside the timed loop.
template <typename Op>
void run(benchmark::State& state, const ImagePtr& image, Op op) {
  for (auto _ : state) {
    // The result lives only until the end of the iteration, so freeing the image (or unreffing the
    // PixbufRef) is timed too.
    auto result = op(image);
    benchmark::DoNotOptimize(result);
  }
  set_bytes(state, image);
}

// The longer side is scaled to 1600 and the aspect ratio is kept. A page within 1600 on both sides
// comes back as the same pointer, with no work done. For example, a 2480 x 3508 page gives a scale
// of 1600 / 3508 ≈ 0.456, so its width becomes 1131.
ImagePtr preview(const ImagePtr& image) {
  const int w = image->width(), h = image->height();
  if (w <= 1600 && h <= 1600) return image;
  const double scale = 1600.0 / std::max(w, h);
  return scanner::resize_lanczos(image, static_cast<int>(w * scale), static_cast<int>(h * scale));
}

// The box runs from a tenth in from the top-left corner to a tenth in from the bottom-right.
ImagePtr crop_inside(const ImagePtr& image) {
  const int w = image->width(), h = image->height();
  return scanner::crop(image, {w / 10, h / 10, w - w / 10, h - h / 10});
}

// It takes ownership of the pixbuf that image_to_pixbuf returns, and drops that reference when
// each iteration's result is destroyed.
struct PixbufRef {
  GdkPixbuf* p;
  ~PixbufRef() { g_object_unref(p); }
};

// The folder is made once, on the first call: g_mkdtemp fills in the XXXXXX, and the run aborts if
// it fails. Every PNG benchmark overwrites this same file.
std::string png_path() {
  static const std::string path = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "core-bench-XXXXXX").string();
    if (g_mkdtemp(templ.data()) == nullptr) std::abort();
    return templ + "/page.png";
  }();
  return path;
}

void BM_to_gray(benchmark::State& s) { run(s, colour(s), scanner::to_gray); }
void BM_preview_downscale(benchmark::State& s) { run(s, colour(s), preview); }
void BM_preview_downscale_gray(benchmark::State& s) { run(s, grey(s), preview); }
void BM_display_image(benchmark::State& s) {
  run(s, colour(s), [](const ImagePtr& i) { return scanner::display_image(i, 1.5); });
}
void BM_display_image_gray(benchmark::State& s) {
  run(s, grey(s), [](const ImagePtr& i) { return scanner::display_image(i, 1.5); });
}
void BM_rotate_cw(benchmark::State& s) { run(s, colour(s), scanner::rotate_cw); }
void BM_rotate_cw_gray(benchmark::State& s) { run(s, grey(s), scanner::rotate_cw); }
void BM_crop(benchmark::State& s) { run(s, colour(s), crop_inside); }
void BM_autocrop(benchmark::State& s) {
  run(s, colour(s), [](const ImagePtr& i) { return scanner::autocrop(i); });
}
void BM_autocrop_bed(benchmark::State& s) {
  run(s, colour(s), [](const ImagePtr& i) { return scanner::autocrop_bed(i); });
}
void BM_image_to_pixbuf(benchmark::State& s) {
  run(s, colour(s), [](const ImagePtr& i) { return PixbufRef{scanner::image_to_pixbuf(i)}; });
}
void BM_thumbnail(benchmark::State& s) {
  run(s, colour(s), [](const ImagePtr& i) { return scanner::thumbnail_image(i, 90); });
}
void BM_png_write(benchmark::State& s) {
  // The lambda returns 0 only so that run has a value to pass to DoNotOptimize.
  run(s, colour(s), [](const ImagePtr& i) {
    scanner::write_png(i, png_path());
    return 0;
  });
}
void BM_png_write_gray(benchmark::State& s) {
  run(s, grey(s), [](const ImagePtr& i) {
    scanner::write_png(i, png_path());
    return 0;
  });
}

// Each benchmark given this runs at all three dpis and reports wall-clock milliseconds.
void dpis(benchmark::internal::Benchmark* b) {
  b->Arg(300)->Arg(600)->Arg(1200)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_memcpy)->Name("memcpy")->Apply(dpis);
BENCHMARK(BM_mock_scan)->Name("mock_scan")->Apply(dpis);
BENCHMARK(BM_to_gray)->Name("to_gray")->Apply(dpis);
BENCHMARK(BM_preview_downscale)->Name("preview_downscale")->Apply(dpis);
BENCHMARK(BM_display_image)->Name("display_image")->Apply(dpis);
BENCHMARK(BM_rotate_cw)->Name("rotate_cw")->Apply(dpis);
BENCHMARK(BM_crop)->Name("crop")->Apply(dpis);
BENCHMARK(BM_autocrop)->Name("autocrop")->Apply(dpis);
BENCHMARK(BM_autocrop_bed)->Name("autocrop_bed")->Apply(dpis);
BENCHMARK(BM_image_to_pixbuf)->Name("image_to_pixbuf")->Apply(dpis);
BENCHMARK(BM_thumbnail)->Name("thumbnail")->Apply(dpis);
BENCHMARK(BM_png_write)->Name("png_write")->Apply(dpis);
BENCHMARK(BM_preview_downscale_gray)->Name("preview_downscale_gray")->Apply(dpis);
BENCHMARK(BM_display_image_gray)->Name("display_image_gray")->Apply(dpis);
BENCHMARK(BM_rotate_cw_gray)->Name("rotate_cw_gray")->Apply(dpis);
BENCHMARK(BM_png_write_gray)->Name("png_write_gray")->Apply(dpis);

// main is written out so that it can remove the PNG folder once every benchmark has finished.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the run with status 1 before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If no PNG benchmark ran, png_path() creates the folder at this point, just before it is
  // removed.
  std::filesystem::remove_all(std::filesystem::path(png_path()).parent_path());
  return 0;
}
