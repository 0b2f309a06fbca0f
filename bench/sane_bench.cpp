// Reading a 1200 dpi RGB page from a scanner that delivers 64 KiB per read,
// against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "scanner/device/backend.h"
#include "support/fake_sane_control.h"

namespace {

constexpr int kWidth = 6800;   // 1200 dpi letter-size page
constexpr int kHeight = 8800;
constexpr std::size_t kBytes = std::size_t{kWidth} * 3 * kHeight;
constexpr const char* kDevice = "bench:flatbed";

FakeSane& bench_scanner() {
  static FakeSane& fake = []() -> FakeSane& {
    FakeSane& f = FakeSane::load();
    f.reset();
    f.add_device(kDevice);
    std::vector<unsigned char> page(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) page[i] = static_cast<unsigned char>(i * 31 + i / 7919);
    f.clear_frames(kDevice);
    f.add_frame(kDevice, SANE_Parameters{SANE_FRAME_RGB, SANE_TRUE, kWidth * 3, kWidth, kHeight, 8}, page);
    f.set_read_limit(kDevice, 64 << 10);
    return f;
  }();
  return fake;
}

void sane_read_assemble(benchmark::State& state) {
  FakeSane& fake = bench_scanner();
  for (auto _ : state) {
    scanner::ImagePtr image = scanner::Device{kDevice}.scan(1200, "Color");
    benchmark::DoNotOptimize(image->data());
    fake.clear_log();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(sane_read_assemble)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: copying the same bytes between two buffers in use.
void memcpy_page(benchmark::State& state) {
  std::vector<unsigned char> from(kBytes, 1), to(kBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(memcpy_page)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
