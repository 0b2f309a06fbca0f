// Black and white from an A4 grey page at 300 and 1200 dpi: our two-scale
// Sauvola threshold as the program runs it against Leptonica's
// pixSauvolaBinarizeTiled with the same small window and k, on the same page
// in the same run. Ours also sums a window ten times as wide; Leptonica's
// one window is the yardstick. The target is at most half of its time.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "scanner/image/binarize.h"
#include "scanner/device/mock_scanner.h"

namespace {

using scanner::ImagePtr;

constexpr double kFactor = scanner::kBinarizeK;  // Sauvola's k, as the program uses it

const ImagePtr& a4_page(int dpi) {
  static std::mutex lock;
  static std::map<int, ImagePtr> pages;
  std::lock_guard guard(lock);
  ImagePtr& p = pages[dpi];
  if (!p) p = scanner::_mock_scan(dpi, "Gray", "A4", {1, false});
  return p;
}

// The same page as an 8-bit Leptonica image (made once, outside the timing).
PIX* a4_pix(int dpi) {
  static std::mutex lock;
  static std::map<int, PIX*> pixes;
  std::lock_guard guard(lock);
  PIX*& pix = pixes[dpi];
  if (pix == nullptr) {
    const ImagePtr& page = a4_page(dpi);
    pix = pixCreate(page->width(), page->height(), 8);
    l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (int y = 0; y < page->height(); ++y) {
      l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      const std::uint8_t* row = page->row(y);
      for (int x = 0; x < page->width(); ++x) SET_DATA_BYTE(line, x, row[x]);
    }
  }
  return pix;
}

void BM_binarize(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const ImagePtr& page = a4_page(dpi);
  for (auto _ : state) benchmark::DoNotOptimize(scanner::binarize(page, scanner::binarize_window(dpi)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page->size_bytes()));
}

void BM_leptonica_sauvola(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  PIX* pix = a4_pix(dpi);
  // Tiles of about 2000 pixels keep Leptonica's double-precision sums of
  // squares to a few tens of megabytes (untiled, 1.1 GB at 1200 dpi).
  const int nx = std::max(1, pixGetWidth(pix) / 2000), ny = std::max(1, pixGetHeight(pix) / 2000);
  for (auto _ : state) {
    PIX* out = nullptr;
    if (pixSauvolaBinarizeTiled(pix, scanner::binarize_window(dpi), kFactor, nx, ny, nullptr, &out) != 0)
      state.SkipWithError("pixSauvolaBinarizeTiled failed");
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(a4_page(dpi)->size_bytes()));
}

BENCHMARK(BM_binarize)->Name("binarize")->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_leptonica_sauvola)->Name("leptonica_sauvola")->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
