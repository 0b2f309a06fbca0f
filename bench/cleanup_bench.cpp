// Page clean-up: skew finding, rotation by an angle and the blank test, with
// Leptonica doing the same jobs in the same run, and `memcpy` yardsticks.
//
//   memcpy/300      copies an A4 300 dpi RGB page (2480 x 3508) between two
//                   buffers touched before
//   memcpy/1200     the same for the 1200 dpi mock page (6800 x 8800)
//   deskew_detect/300       detect_skew on an A4 text page turned by 3.7
//   leptonica_findskew/300  the same page made 1 bpp (our threshold and
//                           packing) and pixFindSkew on it
//   leptonica_findskew_only/300  pixFindSkew alone on the prepared 1 bpp page
//   rotate_angle/1200       the 1200 dpi RGB mock page turned by 3.7
//   blank_detect/300        blank_report on a blank A4 page with scanner noise
//   leptonica_blank/300     the same decision built from Leptonica's parts
//
// The skew benchmarks carry the worst error (degrees) of each method over
// generated text, table and form pages turned by known angles: `err_5` for
// angles within 5 (pixFindSkew sweeps 7 and falters near its edge),
// `err_10` for angles up to 10.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "support/test_pages.h"

namespace {

using scanner::ImagePtr;

// pixFindSkew warns on stderr when the peak is at its sweep's edge; the
// accuracy counters say it.
const bool kQuietLeptonica = (setMsgSeverity(L_SEVERITY_ERROR), true);

template <typename Make>
const ImagePtr& cached(const std::string& key, Make make) {
  static std::mutex lock;
  static std::map<std::string, ImagePtr> pages;
  std::lock_guard guard(lock);
  ImagePtr& p = pages[key];
  if (!p) p = make();
  return p;
}

const ImagePtr& text_a4() { return cached("text", [] { return scanner::test::text_page(300); }); }
const ImagePtr& skewed_a4() { return cached("skewed", [] { return scanner::rotate_angle(text_a4(), 3.7); }); }
const ImagePtr& blank_a4() {
  return cached("blank", [] { return scanner::test::add_noise(scanner::test::blank_page(300), 6); });
}
const ImagePtr& mock(int dpi) {
  return cached("mock" + std::to_string(dpi), [dpi] { return scanner::_mock_scan(dpi, "Color"); });
}

// Dark pixels (grey below `threshold`) as a Leptonica 1 bpp image: bit 31
// of each 32-bit word is its leftmost pixel, 1 is ink.
PIX* to_pix1(const ImagePtr& image, int threshold) {
  const ImagePtr grey = scanner::to_gray(image);
  PIX* pix = pixCreate(grey->width(), grey->height(), 1);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < grey->height(); ++y) {
    const std::uint8_t* row = grey->row(y);
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    for (int word = 0; word < wpl; ++word) {
      l_uint32 bits = 0;
      const int x0 = word * 32, x1 = std::min(grey->width(), x0 + 32);
      for (int x = x0; x < x1; ++x) bits |= static_cast<l_uint32>(row[x] < threshold) << (31 - (x - x0));
      line[word] = bits;
    }
  }
  return pix;
}

// Leptonica's angle is the one that levels the page; ours is the one the
// page is turned by. Its angle counts even where it reports no confidence.
std::optional<double> leptonica_skew(PIX* pix) {
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkew(pix, &angle, &confidence) != 0) return std::nullopt;
  return -static_cast<double>(angle);
}

struct Accuracy {
  double within_5 = 0, within_10 = 0;  // worst error, degrees; 99 for no answer
};

Accuracy accuracy(const std::function<std::optional<double>(const ImagePtr&)>& find) {
  Accuracy worst;
  for (const ImagePtr& page : {text_a4(), scanner::test::table_page(300), scanner::test::form_page(300)})
    for (double degrees : {-10.0, -6.3, -4.6, -2.75, -0.4, 0.85, 3.7, 4.9, 6.9, 10.0}) {
      const std::optional<double> found = find(scanner::rotate_angle(page, degrees));
      const double error = found ? std::abs(*found - degrees) : 99.0;
      worst.within_10 = std::max(worst.within_10, error);
      if (std::abs(degrees) <= 5) worst.within_5 = std::max(worst.within_5, error);
    }
  return worst;
}

void report(benchmark::State& state, const Accuracy& a) {
  state.counters["err_5"] = a.within_5;
  state.counters["err_10"] = a.within_10;
}

void memcpy_of(benchmark::State& state, std::size_t n) {
  std::vector<std::uint8_t> a(n, 1), b(n, 2);  // both touched before timing
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_memcpy(benchmark::State& state) {
  memcpy_of(state, state.range(0) == 300 ? blank_a4()->size_bytes() : mock(1200)->size_bytes());
}

void BM_deskew_detect(benchmark::State& state) {
  static const Accuracy ours = accuracy([](const ImagePtr& page) { return scanner::detect_skew(page); });
  const ImagePtr& page = skewed_a4();
  for (auto _ : state) benchmark::DoNotOptimize(scanner::detect_skew(page));
  report(state, ours);
}

void BM_leptonica_findskew(benchmark::State& state) {
  static const Accuracy theirs = accuracy([](const ImagePtr& page) {
    PIX* pix = to_pix1(page, 128);
    const std::optional<double> angle = leptonica_skew(pix);
    pixDestroy(&pix);
    return angle;
  });
  const ImagePtr& page = skewed_a4();
  for (auto _ : state) {
    PIX* pix = to_pix1(page, 128);
    benchmark::DoNotOptimize(leptonica_skew(pix));
    pixDestroy(&pix);
  }
  report(state, theirs);
}

void BM_leptonica_findskew_only(benchmark::State& state) {
  PIX* pix = to_pix1(skewed_a4(), 128);
  for (auto _ : state) benchmark::DoNotOptimize(leptonica_skew(pix));
  pixDestroy(&pix);
}

void BM_rotate_angle(benchmark::State& state) {
  const ImagePtr& page = mock(static_cast<int>(state.range(0)));
  const scanner::PixelValue fill = scanner::paper_colour(page);
  for (auto _ : state) benchmark::DoNotOptimize(scanner::rotate_angle(page, 3.7, fill));
}

void BM_rotate_angle_gray(benchmark::State& state) {
  static const ImagePtr grey = scanner::to_gray(mock(1200));
  const scanner::PixelValue fill = scanner::paper_colour(grey);
  for (auto _ : state) benchmark::DoNotOptimize(scanner::rotate_angle(grey, 3.7, fill));
}

void BM_blank_detect(benchmark::State& state) {
  const ImagePtr& page = blank_a4();
  if (!scanner::is_blank(page, 300)) state.SkipWithError("the blank page was not found blank");
  for (auto _ : state) benchmark::DoNotOptimize(scanner::blank_report(page, 300));
}

void BM_blank_detect_text(benchmark::State& state) {
  const ImagePtr& page = text_a4();
  for (auto _ : state) benchmark::DoNotOptimize(scanner::blank_report(page, 300));
}

// The blank decision from Leptonica's parts: the inner page made 1 bpp by
// our threshold, reduced 2x by rank (as 150 dpi), 8-connected components,
// boxes of 1 mm and more counted.
void BM_leptonica_blank(benchmark::State& state) {
  const ImagePtr& page = blank_a4();
  for (auto _ : state) {
    PIX* pix = to_pix1(page, 198);
    BOX* inner = boxCreate(pixGetWidth(pix) / 20, pixGetHeight(pix) / 20, pixGetWidth(pix) * 9 / 10,
                           pixGetHeight(pix) * 9 / 10);
    PIX* clipped = pixClipRectangle(pix, inner, nullptr);
    PIX* reduced = pixReduceRankBinaryCascade(clipped, 1, 0, 0, 0);
    BOXA* marks = pixConnCompBB(reduced, 8);
    int kept = 0;
    for (int i = 0; i < boxaGetCount(marks); ++i) {
      l_int32 x, y, w, h;
      boxaGetBoxGeometry(marks, i, &x, &y, &w, &h);
      kept += std::max(w, h) >= 6;
    }
    benchmark::DoNotOptimize(kept);
    boxaDestroy(&marks);
    pixDestroy(&reduced);
    pixDestroy(&clipped);
    boxDestroy(&inner);
    pixDestroy(&pix);
  }
}

}  // namespace

BENCHMARK(BM_memcpy)->Name("memcpy")->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_deskew_detect)->Name("deskew_detect")->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_leptonica_findskew)->Name("leptonica_findskew")->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_leptonica_findskew_only)
    ->Name("leptonica_findskew_only")
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_rotate_angle)->Name("rotate_angle")->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_rotate_angle_gray)->Name("rotate_angle_gray")->Arg(1200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_blank_detect)->Name("blank_detect")->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_blank_detect_text)->Name("blank_detect_text")->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_leptonica_blank)->Name("leptonica_blank")->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
