// Saving: the save worker writing mock pages, against plain PNG writing of
// the same page in the same run (the yardstick: the worker should cost at
// most 1.1x png_write).
//
//   save_batch/DPI      the worker with one RGB page at DPI, contrast 0:
//                       folder check, display image, temporary file, PNG,
//                       move to the first free name, hand-back
//   save_batch_ten/300  the worker with ten 300 dpi pages
//   png_write/DPI       write_png of the same page to one path
//   page_keep/DPI       the session store keeping the same page on disk
//                       (hand-off to its writer thread, zstd file, fsync,
//                       rename), until it is safe
//   page_safe/DPI       a page arriving in the batch until an index naming
//                       it is on disk (its image, its thumbnail, the index,
//                       each fsynced): how long a kill can still lose it
//   restore/100x300     a start that finds a session of 100 pages at 300 dpi:
//                       finding and locking it, the index, the thumbnails,
//                       every file's header, and reading the first page back
//
// Every written file is removed between iterations, outside the timing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scanner/document/batch.h"
#include "scanner/document/session_store.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/workspace.h"

namespace {

namespace fs = std::filesystem;
using scanner::ImagePtr;

const ImagePtr& page(int dpi) {
  static std::mutex lock;
  static std::map<int, ImagePtr> pages;
  std::lock_guard guard(lock);
  ImagePtr& p = pages[dpi];
  if (!p) p = scanner::_mock_scan(dpi, "Color");
  return p;
}

const fs::path& folder() {
  static const fs::path path = [] {
    std::string templ = (fs::temp_directory_path() / "save-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return fs::path(templ);
  }();
  return path;
}

void clear_folder() {
  for (const auto& e : fs::directory_iterator(folder())) fs::remove(e.path());
}

// The save as the export controller runs it, of a batch holding `pages`
// (made outside the timing): its worker writes the pages and hands the
// result back to the main loop.
class Saver {
 public:
  explicit Saver(const std::vector<std::pair<std::string, ImagePtr>>& pages) {
    workspace_.settings.save_dir = folder().string();
    for (const auto& [name, image] : pages) workspace_.batch->append(name, image);
  }
  void run() {
    exporter_.save(scanner::SaveRequest{""});
    while (exporter_.saving()) g_main_context_iteration(nullptr, TRUE);
  }

 private:
  scanner::Workspace workspace_;
  scanner::ExportController exporter_{workspace_};
};

void set_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

void BM_save_batch(benchmark::State& state) {
  const ImagePtr& image = page(static_cast<int>(state.range(0)));
  Saver saver({{"page", image}});
  for (auto _ : state) {
    saver.run();
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
  set_bytes(state, image->size_bytes());
}

void BM_save_batch_ten(benchmark::State& state) {
  const ImagePtr& image = page(static_cast<int>(state.range(0)));
  std::vector<std::pair<std::string, ImagePtr>> pages;
  for (int i = 0; i < 10; ++i) pages.emplace_back("page " + std::to_string(i), image);
  Saver saver(pages);
  for (auto _ : state) {
    saver.run();
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
  set_bytes(state, 10 * image->size_bytes());
}

void BM_png_write(benchmark::State& state) {
  const ImagePtr& image = page(static_cast<int>(state.range(0)));
  const std::string path = (folder() / "yardstick.png").string();
  for (auto _ : state) {
    scanner::write_png(image, path);
    state.PauseTiming();
    clear_folder();
    state.ResumeTiming();
  }
  set_bytes(state, image->size_bytes());
}

void BM_page_keep(benchmark::State& state) {
  const ImagePtr& image = page(static_cast<int>(state.range(0)));
  const fs::path root = folder() / "state-keep";
  scanner::SessionStore::Opened opened = scanner::SessionStore::open(root.string());
  if (!opened.store) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  for (auto _ : state) {
    scanner::StoredImagePtr kept = scanner::StoredImage::in_memory(image);
    opened.store->keep(kept);
    if (!opened.store->flush(std::chrono::minutes(5))) state.SkipWithError("not written");
    state.PauseTiming();
    kept.reset();  // its file goes with the next index
    opened.store->commit({});
    opened.store->flush(std::chrono::minutes(5));
    state.ResumeTiming();
  }
  opened.store->close(true);
  set_bytes(state, image->size_bytes());
}

void BM_page_safe(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const ImagePtr& image = page(dpi);
  const fs::path root = folder() / "state-safe";
  auto batch = std::make_shared<scanner::Batch>();
  scanner::SessionStore::Opened opened = scanner::SessionStore::open(root.string());
  if (!opened.store) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  batch->attach_store(opened.store, {});
  opened.store->flush(std::chrono::minutes(5));
  for (auto _ : state) {
    batch->append("page", image, dpi);
    if (!opened.store->flush(std::chrono::minutes(5))) state.SkipWithError("not written");
    state.PauseTiming();
    batch->remove({0});  // its files go with the next index
    opened.store->flush(std::chrono::minutes(5));
    state.ResumeTiming();
  }
  batch->close_store();
  fs::remove_all(root);
  set_bytes(state, image->size_bytes());
}

void BM_restore(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0)), dpi = static_cast<int>(state.range(1));
  const fs::path root = folder() / "state-restore";
  {
    // An earlier run that kept its pages and ended without saving.
    auto batch = std::make_shared<scanner::Batch>();
    scanner::SessionStore::Opened opened = scanner::SessionStore::open(root.string());
    batch->attach_store(opened.store, std::move(opened.restored.pages));
    for (int i = 0; i < pages; ++i) batch->append("page " + std::to_string(i), page(dpi), dpi);
    batch->close_store();
  }
  for (auto _ : state) {
    scanner::SessionStore::Opened opened = scanner::SessionStore::open(root.string());
    if (opened.restored.pages.size() != static_cast<std::size_t>(pages)) state.SkipWithError("pages missing");
    ImagePtr first = opened.restored.pages.front().image->load();
    benchmark::DoNotOptimize(first);
    state.PauseTiming();
    opened.restored.pages.clear();
    opened.store->close(false);
    state.ResumeTiming();
  }
  fs::remove_all(root);
}

void dpis(benchmark::internal::Benchmark* b) {
  b->Arg(300)->Arg(600)->Arg(1200)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_png_write)->Name("png_write")->Apply(dpis);
BENCHMARK(BM_save_batch)->Name("save_batch")->Apply(dpis);
BENCHMARK(BM_page_keep)->Name("page_keep")->Apply(dpis);
BENCHMARK(BM_page_safe)->Name("page_safe")->Apply(dpis);
BENCHMARK(BM_restore)->Name("restore")->ArgsProduct({{100}, {300}})->ArgNames({"", ""})->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_save_batch_ten)->Name("save_batch_ten")->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
