// From a stack to filed documents: importing, multi-page TIFF and finding
// separator sheets, each beside its yardstick in the same run.
//
//   pdf_write/10x300        ten 300 dpi colour mock pages written as a JPEG
//                           PDF (as pdf_bench measures it)
//   import_pdf/10x300       that PDF imported again: every page rendered at
//                           its image's resolution (target: at most 1.5x
//                           pdf_write/10x300)
//   png_write_pages/10x300  the ten pages saved as PNG files
//   tiff_write/10x300       the ten pages as one Deflate TIFF (target: at
//                           most png_write_pages/10x300)
//   tiff_g4/10x300          the ten pages made 1-bit, as one Group 4 TIFF
//                           (target: at most 0.2x png_write_pages/10x300)
//   memcpy/300              copying an A4 300 dpi RGB page between touched
//                           buffers
//   barcode_detect/300      finding the QR code on an A4 300 dpi colour
//                           separator sheet (target: at most 5x memcpy/300)
//   barcode_absent/300      looking at an A4 300 dpi text page that has none
//                           (the usual case)
//
// bench/workflow_ratios.sh prints the ratios against their targets.
#include <benchmark/benchmark.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "scanner/device/mock_scanner.h"
#include "scanner/document/import.h"
#include "scanner/document/separator.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/save_files.h"
#include "scanner/export/tiff_writer.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "support/test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace scanner;

const fs::path& folder() {
  static const fs::path path = [] {
    std::string templ = (fs::temp_directory_path() / "workflow-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return fs::path(templ);
  }();
  return path;
}

// Files read by the benchmarks, apart from what they write.
fs::path source_folder() { return folder().string() + "-sources"; }

void clear_folder() {
  for (const auto& e : fs::directory_iterator(folder())) fs::remove_all(e.path());
}

const ImagePtr& mock_page() {
  static const ImagePtr page = _mock_scan(300, "Color");
  return page;
}

std::vector<PageSnapshot> ten_pages(const ImagePtr& image) {
  return std::vector<PageSnapshot>(10, PageSnapshot{.name = "page", .image = StoredImage::in_memory(image), .resolution = 300});
}

// Writes, then clears the folder outside the timing.
template <typename Fn>
void timed_writes(benchmark::State& state, Fn&& write) {
  for (auto _ : state) {
    write();
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
}

void BM_pdf_write(benchmark::State& state) {
  const auto pages = ten_pages(mock_page());
  timed_writes(state, [&] { write_pdf_new(folder().string(), "bench", pages, {}); });
}

void BM_import_pdf(benchmark::State& state) {
  static const fs::path source = [] {
    fs::create_directories(source_folder());
    return fs::path(write_pdf_new(source_folder().string(), "scan", ten_pages(mock_page()), {}).path);
  }();
  for (auto _ : state) {
    const auto pages = import_file(source.string());
    if (pages.size() != 10 || pages[0].resolution != 300) state.SkipWithError("wrong pages");
    benchmark::DoNotOptimize(pages.data());
  }
}

void BM_png_write_pages(benchmark::State& state) {
  std::vector<PageSnapshot> pages;
  for (int i = 0; i < 10; ++i)
    pages.push_back(PageSnapshot{.name = "p" + std::to_string(i), .image = StoredImage::in_memory(mock_page())});
  timed_writes(state, [&] {
    const SaveResult result = save_snapshot(folder().string(), pages);
    if (!result.ok) state.SkipWithError("the PNG save failed");
  });
}

void BM_tiff_write(benchmark::State& state) {
  const auto pages = ten_pages(mock_page());
  timed_writes(state, [&] { write_tiff_new(folder().string(), "bench", pages, {}); });
}

void BM_tiff_g4(benchmark::State& state) {
  const auto pages = ten_pages(threshold_mono(mock_page()));
  timed_writes(state, [&] { write_tiff_new(folder().string(), "bench", pages, {}); });
}

const ImagePtr& a4_blank() {
  static const ImagePtr page = test::add_noise(test::blank_page(300), 6);
  return page;
}

void BM_memcpy(benchmark::State& state) {
  const std::size_t n = a4_blank()->size_bytes();
  std::vector<std::uint8_t> a(n, 1), b(n, 2);  // both touched before timing
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

// A separator sheet: a 5 cm QR code on a noisy A4 page, in colour.
const ImagePtr& separator_sheet() {
  static const ImagePtr page = [] {
    const ImagePtr blank = a4_blank();
    const ZXing::BitMatrix code = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).encode("Invoice 7", 600, 600);
    PixelBuffer pixels = alloc_pixels(blank->size_bytes());
    std::memcpy(pixels.get(), blank->data(), blank->size_bytes());
    for (int y = 0; y < code.height(); ++y)
      for (int x = 0; x < code.width(); ++x)
        if (code.get(x, y)) std::memset(pixels.get() + (static_cast<std::size_t>(y + 900) * blank->width() + x + 900) * 3, 20, 3);
    return Image::wrap(blank->width(), blank->height(), blank->kind(), std::move(pixels));
  }();
  return page;
}

void BM_barcode_detect(benchmark::State& state) {
  for (auto _ : state)
    if (!find_barcode(separator_sheet(), 300)) state.SkipWithError("no code found");
}

void BM_barcode_absent(benchmark::State& state) {
  static const ImagePtr page = to_rgb(test::text_page(300));
  for (auto _ : state)
    if (find_barcode(page, 300)) state.SkipWithError("a code where there is none");
}

}  // namespace

BENCHMARK(BM_pdf_write)->Name("pdf_write/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_import_pdf)->Name("import_pdf/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_png_write_pages)->Name("png_write_pages/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiff_write)->Name("tiff_write/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiff_g4)->Name("tiff_g4/10x300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpy)->Name("memcpy/300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_barcode_detect)->Name("barcode_detect/300")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_barcode_absent)->Name("barcode_absent/300")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(source_folder());
  fs::remove_all(folder());
  return 0;
}
