// 1-bit pages against their grey twins: an A4 page at 1200 dpi through the
// operations a black and white page meets (turns, crop, preview, thumbnail,
// PNG). Each includes the allocation of its result.
#include <benchmark/benchmark.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>

#include "scanner/image/thumbnail.h"
#include "scanner/image/binarize.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"

namespace {

using scanner::ImagePtr;

const ImagePtr& grey() {
  static const ImagePtr page = scanner::_mock_scan(1200, "Gray", "A4", {1, false});
  return page;
}

const ImagePtr& mono() {
  static const ImagePtr page = scanner::binarize(grey(), scanner::binarize_window(1200));
  return page;
}

const ImagePtr& page(const benchmark::State& state) { return state.range(0) == 1 ? mono() : grey(); }

void BM_rotate_cw(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scanner::rotate_cw(page(state)));
}

void BM_crop(benchmark::State& state) {
  const ImagePtr& p = page(state);
  const scanner::Box box{101, 99, p->width() - 97, p->height() - 103};  // odd offsets
  for (auto _ : state) benchmark::DoNotOptimize(scanner::crop(p, box));
}

void BM_preview(benchmark::State& state) {
  const ImagePtr& p = page(state);
  for (auto _ : state) benchmark::DoNotOptimize(scanner::resize_lanczos(p, 1131, 1600));
}

void BM_thumbnail(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scanner::thumbnail_image(page(state), 120));
}

void BM_png(benchmark::State& state) {
  char path[] = "/tmp/paperloom-bench-XXXXXX";
  const int fd = g_mkstemp(path);
  close(fd);
  for (auto _ : state) scanner::write_png(page(state), path);
  g_unlink(path);
}

// Argument 0: the grey page, 1: the 1-bit page.
void kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("mono")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_rotate_cw)->Name("rotate_cw/a4_1200")->Apply(kinds);
BENCHMARK(BM_crop)->Name("crop/a4_1200")->Apply(kinds);
BENCHMARK(BM_preview)->Name("preview/a4_1200")->Apply(kinds);
BENCHMARK(BM_thumbnail)->Name("thumbnail/a4_1200")->Apply(kinds);
BENCHMARK(BM_png)->Name("png/a4_1200")->Apply(kinds);

}  // namespace

BENCHMARK_MAIN();
