// Spreads row bands over the cores. Kernels fill a band; this decides how
// many bands run at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace scanner {

// Below this many bytes of work, threads cost more than they save.
constexpr std::size_t kParallelMinBytes = 1u << 20;

// Calls fn(begin, end) on disjoint bands that cover [0, rows), on up to
// hardware_concurrency threads when `work_bytes` is large enough.
template <typename Fn>
void parallel_rows(int rows, std::size_t work_bytes, Fn&& fn) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  int bands = work_bytes < kParallelMinBytes ? 1 : static_cast<int>(std::min<unsigned>(cores, 8));
  bands = std::min(bands, std::max(rows, 1));
  if (bands <= 1) {
    fn(0, rows);
    return;
  }
  std::vector<std::thread> threads;  // no reserve(): GCC 12 warns on it falsely
  for (int b = 1; b < bands; ++b) {
    int begin = static_cast<int>(static_cast<long long>(rows) * b / bands);
    int end = static_cast<int>(static_cast<long long>(rows) * (b + 1) / bands);
    threads.emplace_back([&fn, begin, end] { fn(begin, end); });
  }
  fn(0, static_cast<int>(static_cast<long long>(rows) / bands));
  for (auto& t : threads) t.join();
}

}  // namespace scanner
