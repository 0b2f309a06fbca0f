// Debian's two eSCL backends, sane-backends' escl and sane-airscan, against
// the eSCL test scanner (tests/escl/): a cancel while sane_start downloads
// the page ends the scan without a crash and without another job, and the
// device scans again afterwards; and the scanner's faults (busy, empty
// feeder, jam, dropped connection) reach the program as its own errors.
// Opened by name: escl lists manually configured devices only while an Avahi
// daemon runs, which test machines lack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/device/sane_api.h"
#include "support/escl_server.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace scanner::test;

struct Backend {
  const char* what;
  bool airscan;
};

// A private SANE configuration folder for one test.
class SaneConfig {
 public:
  SaneConfig() {
    std::string templ = (fs::temp_directory_path() / "paperloom-escl-sane-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    dir_ = templ;
  }
  ~SaneConfig() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  SaneConfig(const SaneConfig&) = delete;
  SaneConfig& operator=(const SaneConfig&) = delete;

  // The backend knows only `server`; SANE reads its configuration afresh.
  Device use(const EsclServer& server, bool airscan) const {
    if (airscan)
      server.airscan_config(dir_, "Paperloom eSCL");
    else
      server.escl_config(dir_);
    setenv("SANE_CONFIG_DIR", dir_.c_str(), 1);
    reinit();
    return Device{airscan ? "airscan:e0:Paperloom eSCL" : "escl:" + server.url()};
  }

 private:
  fs::path dir_;
};

class EsclBackends : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { ASSERT_TRUE(SANE_AVAILABLE) << "libsane.so.1 could not be loaded: install libsane1"; }

  Device use(const EsclServer& server) { return config_.use(server, GetParam().airscan); }

  // The scanner's arguments: sane-backends' escl reads JPEG pages only.
  static std::vector<std::string> args(std::vector<std::string> more) {
    if (!GetParam().airscan) more.insert(more.end(), {"--formats", "jpeg"});
    return more;
  }

  SaneConfig config_;
};

TEST_P(EsclBackends, ACancelDuringTheStartEndsTheScanWithoutAnotherJob) {
  // Every page takes two seconds to download, inside sane_start.
  EsclServer server(args({"--page-delay", "2"}));
  const Device device = use(server);
  CancelToken control;
  std::atomic<bool> cancelled_in_start{false};
  std::thread canceller([&] {
    if (eventually([&] { return server.pages_started() > 0; }, 60s)) {
      control.cancel();
      cancelled_in_start = server.pages_served() == 0;
    }
  });
  ScanRequest request;
  request.resolution = 75;
  request.mode = "Gray";
  int pages = 0;
  EXPECT_THROW(device.scan_batch(request, {[&](ScannedPage) { ++pages; }, {}}, control), ScanCancelled)
      << server.log_text();
  canceller.join();
  EXPECT_TRUE(cancelled_in_start) << server.log_text();
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(server.jobs(), 1) << server.log_text();

  // The device is free again, and the page says the resolution it has.
  std::vector<int> resolutions;
  device.scan_batch(request, {[&](ScannedPage page) { resolutions.push_back(page.resolution); }, {}});
  EXPECT_EQ(resolutions, std::vector<int>{75}) << server.log_text();
  EXPECT_EQ(server.jobs(), 2) << server.log_text();
}

TEST_P(EsclBackends, ABusyFlatbedIsAScanFailureNotAnEmptyFeeder) {
  EsclServer server(args({"--fault", "busy409:1"}));
  const Device device = use(server);
  ScanRequest request;
  request.resolution = 75;
  try {
    device.scan_batch(request, {});
  } catch (const FeederEmpty& e) {
    ADD_FAILURE() << "a flatbed called an empty feeder: " << e.what();
  } catch (const ScanError&) {
    // Any failure the backend makes of it; the window retries it once.
  }
  // The retry the window makes works.
  int pages = 0;
  device.scan_batch(request, {[&](ScannedPage) { ++pages; }, {}});
  EXPECT_EQ(pages, 1) << server.log_text();
}

INSTANTIATE_TEST_SUITE_P(Debian, EsclBackends,
                         ::testing::Values(Backend{"escl", false}, Backend{"airscan", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A scanner fault on a scan through sane-airscan, and what the program makes of it.
struct FaultCase {
  const char* name;
  std::vector<std::string> server;  // the scanner's arguments
  std::string source;               // the source asked for; empty: flatbed
  int pages;                        // pages delivered before the failure
  std::string message;              // the error's text, in the program's words
  int sheet;                        // ScanError::sheet()
  bool feeder_empty;                // FeederEmpty rather than another ScanError
  int jobs;                         // jobs the scanner accepted
};

class EsclFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SANE_AVAILABLE) << "libsane.so.1 could not be loaded: install libsane1"; }
  SaneConfig config_;
};

TEST_P(EsclFaults, AFaultEndsTheScanWithTheProgramsErrorAndKeepsThePagesRead) {
  const FaultCase& c = GetParam();
  EsclServer server(c.server);
  const Device device = config_.use(server, true);
  ScanRequest request;
  request.resolution = 75;
  request.mode = "Gray";
  request.source = c.source;
  std::vector<int> levels;
  try {
    device.scan_batch(request, {[&](ScannedPage page) {
                                  // The grey block tells the sheet: level 10 * sheet.
                                  levels.push_back(page.image->pixel(3 * 75 + 37, 75 + 37)[0]);
                                },
                                {}});
    ADD_FAILURE() << "the scan succeeded\n" << server.log_text();
  } catch (const ScanError& e) {
    EXPECT_EQ(dynamic_cast<const FeederEmpty*>(&e) != nullptr, c.feeder_empty) << e.what();
    EXPECT_EQ(e.what(), c.message) << server.log_text();
    EXPECT_EQ(e.sheet(), c.sheet);
  }
  std::vector<int> expected;
  for (int sheet = 1; sheet <= c.pages; ++sheet) expected.push_back(10 * sheet);
  EXPECT_EQ(levels, expected) << server.log_text();
  // One job request, never a retry of it.
  EXPECT_EQ(server.count("POST /eSCL/ScanJobs"), 1) << server.log_text();
  EXPECT_EQ(server.jobs(), c.jobs) << server.log_text();

  // The device scans again afterwards, from the flatbed.
  request.source.clear();
  int pages = 0;
  device.scan_batch(request, {[&](ScannedPage) { ++pages; }, {}});
  EXPECT_EQ(pages, 1) << server.log_text();
  EXPECT_EQ(server.jobs(), c.jobs + 1) << server.log_text();
  EXPECT_EQ(server.count("POST /eSCL/ScanJobs"), 2) << server.log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Airscan, EsclFaults,
    ::testing::Values(
        // No paper at the first sheet: no job, no retry.
        FaultCase{"EmptyFeeder", {"--adf", "--fault", "empty"}, "ADF", 0, "The document feeder is empty", 0, true, 0},
        // Jammed on the second sheet: the first one stays.
        FaultCase{"JamMidBatch",
                  {"--adf", "--sheets", "3", "--fault", "jam:2"},
                  "ADF",
                  1,
                  "Scan failed at sheet 2: Document feeder jammed",
                  2,
                  false,
                  1},
        // The connection closes during the page download.
        FaultCase{"DroppedConnection", {"--fault", "drop:1"}, "", 0, "Scan failed: Error during device I/O", 0,
                  false, 1},
        // The same on the second sheet of a batch: the first one stays.
        FaultCase{"DroppedConnectionMidBatch",
                  {"--adf", "--sheets", "3", "--fault", "drop:2"},
                  "ADF",
                  1,
                  "Scan failed at sheet 2: Error during device I/O",
                  2,
                  false,
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanner
