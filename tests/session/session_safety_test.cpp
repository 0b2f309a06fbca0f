// How soon a page is safe on a slow disk (every fsync delayed by the
// preloaded shim): from its arrival in the batch to an index on disk that
// names it. A page waits for the work queued before it, never for the
// pages that come after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "scanner/document/batch.h"
#include "scanner/document/session_store.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::set<std::uint64_t> named(const fs::path& folder) {
  std::ifstream in(folder / "index.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::set<std::uint64_t> ids;
  try {
    for (const PageRecord& p : index_from_json(text).index.pages) ids.insert(p.id);
  } catch (const std::exception&) {
  }
  return ids;
}

class SlowDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ms = std::getenv("PAPERLOOM_SLOW_FSYNC_MS");
    ASSERT_TRUE(ms) << "run with the slow fsync shim preloaded";
    fsync_ = std::chrono::milliseconds(std::atoi(ms));
    std::string templ = (fs::temp_directory_path() / "slow-disk-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    SessionStore::Opened opened = SessionStore::open(dir_.string(), 1);
    ASSERT_TRUE(opened.store) << opened.error;
    store_ = opened.store;
    batch_->attach_store(store_, {});
    ASSERT_TRUE(store_->flush(60s));
  }
  void TearDown() override {
    batch_.reset();
    store_.reset();
    fs::remove_all(dir_);
  }

  // Watches the index until every page in `arrived` is named; the time each
  // was first named, from its arrival.
  std::map<PageId, Clock::duration> watch(const std::map<PageId, Clock::time_point>& arrived,
                                          std::map<PageId, std::size_t>* named_with = nullptr) {
    std::map<PageId, Clock::duration> safe;
    const auto deadline = Clock::now() + 120s;
    while (safe.size() < arrived.size() && Clock::now() < deadline) {
      const std::set<std::uint64_t> ids = named(store_->folder());
      for (const auto& [id, when] : arrived) {
        if (!safe.count(id) && ids.count(id)) {
          safe[id] = Clock::now() - when;
          if (named_with) (*named_with)[id] = ids.size();
        }
      }
      std::this_thread::sleep_for(2ms);
    }
    return safe;
  }

  std::chrono::milliseconds fsync_{};
  fs::path dir_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<Batch> batch_ = std::make_shared<Batch>();
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST_F(SlowDisk, TheFirstOfEightPagesAtOnceIsSafeBeforeTheOthersAreWritten) {
  std::map<PageId, Clock::time_point> arrived;
  PageId first = 0;
  for (int i = 0; i < 8; ++i) {
    const PageId id = batch_->append("p" + std::to_string(i), test::noise_image(300, 400, PixelKind::RGB8, i + 1));
    arrived[id] = Clock::now();
    if (i == 0) first = id;
  }
  std::map<PageId, std::size_t> named_with;
  const auto safe = watch(arrived, &named_with);
  ASSERT_EQ(safe.size(), arrived.size()) << "not every page reached the disk";
  // Its image, its thumbnail, then an index (the file and the folder): four
  // slow syncs. Writing the whole backlog first would take eighteen.
  std::printf("first of eight pages safe after %.0f ms (fsync %lld ms)\n", ms(safe.at(first)),
              static_cast<long long>(fsync_.count()));
  EXPECT_LT(named_with.at(first), arrived.size()) << "the first page waited for the whole backlog";
  EXPECT_LT(safe.at(first), 8 * fsync_ + 2s);
}

TEST_F(SlowDisk, APageArrivingOnAnIdleWriterIsSafeWithinOneImageAndOneIndexWrite) {
  std::map<PageId, Clock::duration> worst;
  Clock::duration longest{};
  for (int i = 0; i < 3; ++i) {
    std::map<PageId, Clock::time_point> arrived;
    const PageId id = batch_->append("p" + std::to_string(i), test::noise_image(300, 400, PixelKind::RGB8, i + 1));
    arrived[id] = Clock::now();
    const auto safe = watch(arrived);
    ASSERT_EQ(safe.size(), 1u);
    longest = std::max(longest, safe.at(id));
    ASSERT_TRUE(store_->flush(60s));
  }
  std::printf("a page on an idle writer safe after at most %.0f ms (fsync %lld ms)\n", ms(longest),
              static_cast<long long>(fsync_.count()));
  // Four slow syncs and the writing itself, with room for a loaded machine.
  EXPECT_LT(longest, 4 * fsync_ + 2s);
}

}  // namespace
}  // namespace scanner
