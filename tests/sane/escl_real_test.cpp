// Debian's two eSCL backends, sane-backends' escl and sane-airscan, against
// the eSCL test scanner (tests/escl/): a cancel while sane_start downloads
// the page ends the scan without a crash and without another job, and the
// device scans again afterwards. Opened by name: escl lists manually
// configured devices only while an Avahi daemon runs, which test machines lack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scanner/backend.h"
#include "scanner/sane_api.h"
#include "support/escl_server.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace scanner::test;

struct Backend {
  const char* what;
  bool airscan;
};

class EsclBackends : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SANE_AVAILABLE) << "libsane.so.1 could not be loaded: install libsane1";
    std::string templ = (fs::temp_directory_path() / "paperloom-escl-sane-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The backend knows only `server`; SANE reads its configuration afresh.
  Device use(const EsclServer& server) {
    if (GetParam().airscan)
      server.airscan_config(dir_, "Paperloom eSCL");
    else
      server.escl_config(dir_);
    setenv("SANE_CONFIG_DIR", dir_.c_str(), 1);
    reinit();
    return Device{GetParam().airscan ? "airscan:e0:Paperloom eSCL" : "escl:" + server.url()};
  }

  // The scanner's arguments: sane-backends' escl reads JPEG pages only.
  static std::vector<std::string> args(std::vector<std::string> more) {
    if (!GetParam().airscan) more.insert(more.end(), {"--formats", "jpeg"});
    return more;
  }

  fs::path dir_;
};

TEST_P(EsclBackends, ACancelDuringTheStartEndsTheScanWithoutAnotherJob) {
  // Every page takes two seconds to download, inside sane_start.
  EsclServer server(args({"--page-delay", "2"}));
  const Device device = use(server);
  ScanControl control;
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
  EXPECT_THROW(device.scan_batch(request, {[&](ScannedPage) { ++pages; }, {}}, &control), ScanCancelled)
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

}  // namespace
}  // namespace scanner
