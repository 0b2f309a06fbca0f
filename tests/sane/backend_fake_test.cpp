// Listing, option setting, failures and the reading loop against the fake
// libsane, loaded through the program's own loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/device/sane_api.h"
#include "support/fake_sane_control.h"

namespace scanner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// Options built with these caps can be set by software and read back. The cases below use a cap
// set without SANE_CAP_SOFT_SELECT for an option the program must not set, and one without
// SANE_CAP_SOFT_DETECT for an option it cannot read back.
constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

// Arguments come in the order the tests think of them (format, pixels per line, lines, depth,
// bytes per line). They are put into the SANE_Parameters field order: format, last_frame,
// bytes_per_line, pixels_per_line, lines, depth. A lines value of -1 is the unknown height that
// must come from the data.
SANE_Parameters params(SANE_Frame format, int ppl, int lines, int depth, int bpl, bool last = true) {
  return SANE_Parameters{format, last ? SANE_TRUE : SANE_FALSE, bpl, ppl, lines, depth};
}

// A frame format SANE_Frame does not name (later SANE versions add some).
SANE_Parameters with_format(SANE_Parameters p, int format) {
  // Copying the int's bytes puts a number such as 11 into the enum field without going through an
  // enum conversion. The backend then meets a format it has no case for and reports it as
  // "Unsupported frame format 11".
  std::memcpy(&p.format, &format, sizeof(format));
  return p;
}

Bytes words16(std::initializer_list<std::uint16_t> samples) {
  // Two bytes per sample, so {0x12ff, 0xab00} gives four bytes whose order follows the machine's.
  Bytes out(samples.size() * 2);
  std::memcpy(out.data(), std::data(samples), out.size());  // host byte order, as SANE sends
  return out;
}

// Copies size_bytes() bytes from the image so that tests can compare pixel values with plain
// vector equality.
Bytes pixels_of(const ImagePtr& image) { return Bytes(image->data(), image->data() + image->size_bytes()); }

class FakeSaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fake refers to the object FakeSane::load() returns. The log, scripted failures, frames and
    // option tables are reset before every test, leaving the one device fake:one.
    fake.reset();
    fake.add_device(kDevice, "Acme", "Flatbed One");
  }

  // The message of the ScanError the scan raised, or "" when it succeeded.
  std::string scan_error(int resolution = 300, const std::string& mode = "Color") {
    try {
      // A Device built from the name alone. scan opens it, sets its options, reads and closes
      // within this call, and the image is kept in last_image for the test to inspect.
      last_image = Device{kDevice}.scan(resolution, mode);
      return "";
    } catch (const ScanError& e) {
      return e.what();
    }
  }

  // One frame replaces the default one.
  void deliver(const SANE_Parameters& p, const Bytes& data) {
    // Clearing first means the device sends exactly this frame, not the default one followed by
    // it.
    fake.clear_frames(kDevice);
    fake.add_frame(kDevice, p, data);
  }

  static constexpr const char* kDevice = "fake:one";
  FakeSane& fake = FakeSane::load();
  ImagePtr last_image;
};

// ---------------------------------------------------------------- listing

TEST_F(FakeSaneTest, MockListingTouchesNoSane) {
  // Passing true asks for the mock device only. The empty log at the end shows that no SANE call
  // was made.
  std::vector<Device> devices = get_devices(true);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "mock");
  EXPECT_EQ(devices[0].vendor, "Mock");
  EXPECT_TRUE(devices[0].mock);
  EXPECT_EQ(devices[0].display(), "Mock Scanner (no SANE backend)");
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(FakeSaneTest, EveryListingInitialisesSaneAndListsNetworkScanners) {
  // The model is left empty so that display() falls back to the device name.
  fake.add_device("net:two", "Acme", "");
  // Two rounds show that each listing calls sane_init again instead of reusing the first
  // initialisation. local_only=0 keeps network devices in the answer.
  for (int round = 0; round < 2; ++round) {
    std::vector<Device> devices = get_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, kDevice);
    EXPECT_EQ(devices[0].vendor, "Acme");
    EXPECT_EQ(devices[0].display(), "Flatbed One");
    EXPECT_FALSE(devices[0].mock);
    EXPECT_EQ(devices[1].display(), "net:two");  // empty model
  }
  EXPECT_THAT(fake.log(), ElementsAre("sane_init", "sane_get_devices local_only=0", "sane_init",
                                      "sane_get_devices local_only=0"));
  EXPECT_EQ(fake.stats().inits, 2);
}

TEST_F(FakeSaneTest, FailedListingIsEmptyAndReleasesTheLock) {
  // With the init failing, the listing gives up before it asks for devices.
  fake.fail("sane_init", "", SANE_STATUS_IO_ERROR);
  EXPECT_TRUE(get_devices().empty());
  EXPECT_THAT(fake.log(), ElementsAre("sane_init"));  // no sane_get_devices after a failed init

  fake.fail("sane_get_devices", "", SANE_STATUS_NO_MEM);
  EXPECT_TRUE(get_devices().empty());
  // The third listing returns the device again. Neither scripted failure lasted past its call, and
  // neither failed listing left anything held that would block this one.
  EXPECT_EQ(get_devices().size(), 1u);
}

TEST_F(FakeSaneTest, ReinitExitsThenInitialises) {
  // reinit calls sane_exit first and then sane_init, in that order.
  reinit();
  EXPECT_THAT(fake.log(), ElementsAre("sane_exit", "sane_init"));
}

// ---------------------------------------------------------------- options

TEST_F(FakeSaneTest, ScanSetsModeSourceResolutionThenReadsAndClosesOnce) {
  // The default table offers mode, source and resolution. The default frame is a 64 by 48 colour
  // image whose every byte is 200, as checked below.
  ASSERT_EQ(scan_error(300, "Color"), "");
  // The resolution after the source (which may change what is offered),
  // then read back.
  EXPECT_THAT(fake.log(), ElementsAre("sane_open fake:one", "set mode Color", "set source Flatbed",
                                      "set resolution 300", "get resolution", "sane_start", "sane_get_parameters",
                                      "sane_read", "sane_cancel", "sane_close fake:one"));
  EXPECT_EQ(last_image->kind(), PixelKind::RGB8);
  EXPECT_EQ(last_image->width(), 64);
  EXPECT_EQ(last_image->height(), 48);
  EXPECT_THAT(pixels_of(last_image), ::testing::Each(200));
  // Exactly one close comes after sane_cancel, so the handle is never closed twice.
  EXPECT_EQ(fake.stats().closes, 1);
}

TEST_F(FakeSaneTest, DeviceWithoutSourceIsScannedWithModeAndResolution) {
  // The table has no source option, so the scan must neither look one up nor set one. The check is
  // that no log line mentions source.
  fake.set_options(kDevice, 0, {{"mode", SANE_TYPE_STRING, kSettable, 0}, {"resolution", SANE_TYPE_INT, kSettable, 0}});
  ASSERT_EQ(scan_error(150, "Gray"), "");
  std::vector<std::string> log = fake.log();
  EXPECT_THAT(log, Contains("set mode Gray"));
  EXPECT_THAT(log, Contains("set resolution 150"));
  EXPECT_THAT(log, Not(Contains(HasSubstr("source"))));
}

TEST_F(FakeSaneTest, FixedPointResolutionReceivesFixedValue) {
  fake.set_options(kDevice, 0, {{"resolution", SANE_TYPE_FIXED, kSettable, 0}});
  ASSERT_EQ(scan_error(300), "");
  // A SANE_TYPE_FIXED option takes its value scaled by 65536. So 300 dpi is sent as SANE_FIX(300)
  // = 19660800, not as 300.
  EXPECT_THAT(fake.log(), Contains("set resolution " + std::to_string(SANE_FIX(300))));
}

TEST_F(FakeSaneTest, ReloadedOptionsAreLookedUpInTheNewTable) {
  // Resolution is inactive until the mode is set; the new table also moves it.
  fake.set_options(kDevice, 0,
                   {{"mode", SANE_TYPE_STRING, kSettable, 0},
                    {"resolution", SANE_TYPE_INT, kSettable | SANE_CAP_INACTIVE, 0}});
  // In table 1, preview sits where resolution stood in table 0. A scan that kept the old option
  // index after the reload would write the resolution into preview, and the log checks below catch
  // that.
  fake.set_options(kDevice, 1,
                   {{"mode", SANE_TYPE_STRING, kSettable, 0},
                    {"preview", SANE_TYPE_INT, kSettable, 0},
                    {"resolution", SANE_TYPE_INT, kSettable, 0}});
  // Setting mode answers with SANE_INFO_RELOAD_OPTIONS, the signal to fetch the option table again
  // before looking up resolution. Table 0 leaves resolution inactive, so only the reloaded table
  // makes it settable.
  fake.on_set(kDevice, "mode", SANE_STATUS_GOOD, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_INEXACT, 1);
  ASSERT_EQ(scan_error(600), "");
  std::vector<std::string> log = fake.log();
  EXPECT_THAT(log, Contains("set resolution 600"));
  EXPECT_THAT(log, Not(Contains(HasSubstr("preview"))));
}

// One way a resolution option can be unusable. reaches_device separates options that are skipped
// without any call from the one option the device is asked to set and refuses.
struct RefusedCase {
  const char* what;
  FakeSaneOption resolution;
  bool reaches_device;  // the device is asked, and refuses
};

class RefusedOptionTest : public FakeSaneTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptionTest, IsSkippedAndTheScanGoesOn) {
  const RefusedCase& c = GetParam();
  // Resolution stands between mode and source. That shows a skipped or refused resolution does not
  // stop the options set after it.
  fake.set_options(kDevice, 0,
                   {{"mode", SANE_TYPE_STRING, kSettable, 0}, c.resolution, {"source", SANE_TYPE_STRING, kSettable, 0}});
  // Only in the last case does the device answer the resolution set with SANE_STATUS_INVAL. The
  // scan must carry on anyway.
  if (c.reaches_device) fake.on_set(kDevice, "resolution", SANE_STATUS_INVAL);
  ASSERT_EQ(scan_error(300), "");
  std::vector<std::string> log = fake.log();
  // The set is attempted exactly once when the device is asked, and never in the other cases.
  EXPECT_EQ(std::count(log.begin(), log.end(), "set resolution 300"), c.reaches_device ? 1 : 0) << c.what;
  EXPECT_THAT(log, Not(Contains("set resolution")));  // a button press
  EXPECT_THAT(log, Contains("set source Flatbed"));
  EXPECT_THAT(log, Contains("sane_start"));
}

// Each case breaks one rule for settable options: inactive, a button, no SANE_CAP_SOFT_SELECT, a
// string type, an array (size 8), and last a valid option whose set the device rejects.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptionTest,
    ::testing::Values(RefusedCase{"inactive", {"resolution", SANE_TYPE_INT, kSettable | SANE_CAP_INACTIVE, 0}, false},
                      RefusedCase{"button", {"resolution", SANE_TYPE_BUTTON, kSettable, 0}, false},
                      RefusedCase{"hardware only", {"resolution", SANE_TYPE_INT, SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT, 0}, false},
                      RefusedCase{"string option", {"resolution", SANE_TYPE_STRING, kSettable, 0}, false},
                      RefusedCase{"array of words", {"resolution", SANE_TYPE_INT, kSettable, 8}, false},
                      RefusedCase{"rejected value", {"resolution", SANE_TYPE_INT, kSettable, 0}, true}));

// ---------------------------------------------------------------- resolution

TEST(Resolutions, InARangeAreTheCommonStepsOnItsQuantisationAndItsEnds) {
  // Each case holds min, max and quantisation (0 for any value), then the resolutions expected to
  // be offered.
  struct Case {
    double min, max, quant;
    std::vector<int> expected;
  };
  // Worked example for {100, 600, 100}: the common steps in range are 100, 150, 200, 300, 400 and
  // 600. 150 is not 100 plus a multiple of 100, so it drops out. With quantisation 1 every common
  // step between the ends stays, as the 75..4800 case shows. When nothing common lies inside, the
  // ends themselves are offered (10 and 30), but an end of 4 is not.
  const Case cases[] = {
      {50, 1200, 0, {50, 75, 100, 150, 200, 300, 400, 600, 1200}},
      {100, 600, 100, {100, 200, 300, 400, 600}},
      {150, 1200, 150, {150, 300, 600, 1200}},
      {75, 4800, 1, {75, 100, 150, 200, 300, 400, 600, 1200, 2400, 4800}},
      {4, 1200, 1, {75, 100, 150, 200, 300, 400, 600, 1200}},  // an end of 4 dpi is no choice
      {300, 300, 0, {300}},
      {10, 30, 0, {10, 30}},  // nothing common inside: the ends
      {600, 100, 0, {}},      // a broken range
  };
  // On a failure each case prints its range and step.
  for (const Case& c : cases)
    EXPECT_EQ(resolutions_in_range(c.min, c.max, c.quant), c.expected) << c.min << ".." << c.max << " / " << c.quant;
}

TEST(Resolutions, NearestOfferedKeepsAChoiceTheScannerHasAndTakesTheSmallerOnATie) {
  // Worked: 200 is 50 from 150 and 100 from 300, so the answer is 150. 225 is 75 from both 150 and
  // 300, and the tie goes to the smaller. Values outside the list go to its nearest end, and an
  // empty list returns the asked value unchanged.
  const std::vector<int> escl{75, 150, 300, 600};
  EXPECT_EQ(nearest_resolution(300, escl), 300);
  EXPECT_EQ(nearest_resolution(200, escl), 150);
  EXPECT_EQ(nearest_resolution(225, escl), 150);
  EXPECT_EQ(nearest_resolution(1200, escl), 600);
  EXPECT_EQ(nearest_resolution(10, escl), 75);
  EXPECT_EQ(nearest_resolution(240, {}), 240);
}

// In a SANE word list the first word counts the entries that follow. kEsclList therefore holds
// four resolutions and kFixedList two, the latter in fixed point.
const SANE_Word kEsclList[] = {4, 75, 150, 300, 600};
const SANE_Word kFixedList[] = {2, SANE_FIX(150), SANE_FIX(300)};

struct ResolutionCase {
  const char* what;
  FakeSaneOption option;
  int asked;
  // set is compared as text, so the fixed-point cases hold std::to_string(SANE_FIX(n)).
  std::string set;   // the "set resolution" line's value
  int kept = 0;      // what the device keeps instead (0: what it was sent)
  int info = 0;      // and says when setting it
  int page = 0;      // the resolution the page says
};

class ResolutionTest : public FakeSaneTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionTest, AsksForAnOfferedOneAndRecordsWhatTheDeviceTook) {
  const ResolutionCase& c = GetParam();
  fake.set_options(kDevice, 0, {{"mode", SANE_TYPE_STRING, kSettable, 0}, c.option});
  // With kept set, the fake stores kept instead of the value sent and returns info, so the page's
  // resolution has to come from what the device holds. For a fixed-point option, kept is scaled
  // the same way as values sent to it.
  if (c.kept > 0) {
    const SANE_Word kept = c.option.type == SANE_TYPE_FIXED ? SANE_FIX(c.kept) : c.kept;
    fake.on_set_store(kDevice, "resolution", c.info, kept);
  }
  ScanRequest request;
  request.resolution = c.asked;
  std::vector<int> resolutions;
  // The callback collects each page's resolution, and the pair's second member is left empty.
  // Exactly one page is expected.
  Device{kDevice}.scan_batch(request, {[&](ScannedPage page) { resolutions.push_back(page.resolution); }, {}});
  EXPECT_THAT(fake.log(), Contains("set resolution " + c.set)) << c.what;
  EXPECT_THAT(resolutions, ElementsAre(c.page)) << c.what;
}

// Word lists and ranges decide what is sent. 200 against 75, 150, 300, 600 sends 150, and 75
// against 100..600 in steps of 100 sends 100. In the last three cases the device keeps another
// value than the one sent, and the page follows the device, not the request.
INSTANTIATE_TEST_SUITE_P(
    Options, ResolutionTest,
    ::testing::Values(
        ResolutionCase{"word list: the nearest offered", {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr,
                       SANE_UNIT_DPI, {0, 0, 0}, kEsclList}, 200, "150", 0, 0, 150},
        ResolutionCase{"word list: a choice it has", {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr,
                       SANE_UNIT_DPI, {0, 0, 0}, kEsclList}, 600, "600", 0, 0, 600},
        ResolutionCase{"fixed-point word list", {"resolution", SANE_TYPE_FIXED, kSettable, 0, nullptr, SANE_UNIT_DPI,
                       {0, 0, 0}, kFixedList}, 200, std::to_string(SANE_FIX(150)), 0, 0, 150},
        ResolutionCase{"range: any value inside", {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr, SANE_UNIT_DPI,
                       {50, 1200, 0}}, 200, "200", 0, 0, 200},
        ResolutionCase{"range with steps of 100", {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr, SANE_UNIT_DPI,
                       {100, 600, 100}}, 75, "100", 0, 0, 100},
        ResolutionCase{"the device rounds and says so", {"resolution", SANE_TYPE_INT, kSettable, 0}, 250, "250", 240,
                       SANE_INFO_INEXACT, 240},
        ResolutionCase{"the device rounds and reloads its options", {"resolution", SANE_TYPE_INT, kSettable, 0}, 250,
                       "250", 300, SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS, 300},
        ResolutionCase{"fixed point, rounded", {"resolution", SANE_TYPE_FIXED, kSettable, 0}, 250,
                       std::to_string(SANE_FIX(250)), 200, SANE_INFO_INEXACT, 200}));

TEST_F(FakeSaneTest, AResolutionTheDeviceCannotReportIsTheOneAskedFor) {
  // The option is settable but lacks SANE_CAP_SOFT_DETECT, so no get is logged and the page
  // reports the 240 asked for.
  fake.set_options(kDevice, 0, {{"resolution", SANE_TYPE_INT, SANE_CAP_SOFT_SELECT, 0}});  // not readable
  ScanRequest request;
  request.resolution = 240;
  std::vector<int> resolutions;
  Device{kDevice}.scan_batch(request, {[&](ScannedPage page) { resolutions.push_back(page.resolution); }, {}});
  EXPECT_THAT(resolutions, ElementsAre(240));
  EXPECT_THAT(fake.log(), Not(Contains("get resolution")));
}

// A backend that reports the resolution asked for while its eSCL device
// scanned at the nearest one it has: the frame's size on the scan area tells.
TEST_F(FakeSaneTest, TheFramesSizeOnTheScanAreaCorrectsTheResolution) {
  // Scan-area options in millimetres, in fixed point, ranging from 0 to max with no quantisation.
  const auto mm = [](const char* name, double max) {
    return FakeSaneOption{name, SANE_TYPE_FIXED, kSettable, 0, nullptr, SANE_UNIT_MM, {0, SANE_FIX(max), 0}};
  };
  struct Case {
    const char* what;
    int width, height;
    int page;
  };
  // US Letter is 215.9 by 279.4 mm, which is 8.5 by 11 inches. 1275 pixels across gives 1275 / 8.5
  // = 150 dpi, and 1650 lines gives 1650 / 11 = 150 dpi. In the third case only the width says 150
  // while the height says the asked 200, so the page keeps 200.
  const Case cases[] = {
      {"letter at 150 dpi", 1275, 1650, 150},
      {"letter at 200 dpi, as asked", 1700, 2200, 200},
      {"cut to a smaller paper in one direction only", 1275, 2200, 200},
  };
  for (const Case& c : cases) {
    // The scan area reaches the whole letter page, which is what the frame's size is measured
    // against.
    fake.set_options(kDevice, 0,
                     {{"resolution", SANE_TYPE_INT, kSettable, 0, nullptr, SANE_UNIT_DPI, {75, 600, 0}},
                      mm("tl-x", 215.9), mm("tl-y", 279.4), mm("br-x", 215.9), mm("br-y", 279.4)});
    deliver(params(SANE_FRAME_GRAY, c.width, c.height, 8, c.width),
            Bytes(static_cast<std::size_t>(c.width) * c.height, 255));
    ScanRequest request;
    request.resolution = 200;
    request.page_size = "US Letter";
    std::vector<int> resolutions;
    Device{kDevice}.scan_batch(request, {[&](ScannedPage page) { resolutions.push_back(page.resolution); }, {}});
    EXPECT_THAT(resolutions, ElementsAre(c.page)) << c.what;
  }
}

TEST_F(FakeSaneTest, ChoicesAreTheSourcesAndTheDeclaredResolutions) {
  // A SANE string list ends with a null pointer, and that terminator is not a choice.
  const char* const sources[] = {"Flatbed", "ADF", nullptr};
  struct Case {
    const char* what;
    FakeSaneOption resolution;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"word list", {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr, SANE_UNIT_DPI, {0, 0, 0}, kEsclList},
       {75, 150, 300, 600}},
      {"range", {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr, SANE_UNIT_DPI, {100, 600, 100}},
       {100, 200, 300, 400, 600}},
      {"no constraint", {"resolution", SANE_TYPE_INT, kSettable, 0}, {}},
      {"inactive", {"resolution", SANE_TYPE_INT, kSettable | SANE_CAP_INACTIVE, 0, nullptr, SANE_UNIT_DPI,
                    {0, 0, 0}, kEsclList}, {}},
  };
  for (const Case& c : cases) {
    // The source option offers Flatbed and ADF in every case; only the resolution option's
    // constraint changes.
    fake.set_options(kDevice, 0, {{"source", SANE_TYPE_STRING, kSettable, 0, sources}, c.resolution});
    const ScannerChoices choices = get_choices(Device{kDevice});
    EXPECT_EQ(choices.sources, (std::vector<std::string>{"Flatbed", "ADF"})) << c.what;
    // An option with no constraint yields an empty list. An inactive option yields none as well,
    // even though it has a word list.
    EXPECT_EQ(choices.resolutions, c.expected) << c.what;
  }
  // get_choices opens the device to read its options and closes it again before returning.
  EXPECT_EQ(fake.stats().open_handles, 0);
  // The mock device, built with its last flag true, gets this fixed list of seven resolutions.
  EXPECT_EQ(get_choices(Device{"mock", "", "", true}).resolutions, (std::vector<int>{75, 100, 150, 200, 300, 600, 1200}));
}

// ---------------------------------------------------------------- names

TEST(DeviceNames, EntriesThatWouldReadTheSameSayHowEachIsReached) {
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::vector<std::string> shown;
  };
  // Devices are built from name, vendor and model. Entries that look alike first get the text
  // before the first colon of their name, then network or USB, read from the rest of the name. If
  // those still match, they also get the remainder after the backend, as with the two USB entries
  // at 001:004 and 001:007. Entries already different keep their plain display.
  const std::vector<Case> cases = {
      {"one scanner through two network backends",
       {{"airscan:e0:EPSON ES-2000", "EPSON", "ES-2000"}, {"escl:http://127.0.0.1:8080", "EPSON", "ES-2000"}},
       {"ES-2000 (airscan, network)", "ES-2000 (escl, network)"}},
      {"on the network and on USB",
       {{"epson2:libusb:001:004", "EPSON", "ES-2000"}, {"epson2:net:192.168.1.7", "EPSON", "ES-2000"}},
       {"ES-2000 (epson2, USB)", "ES-2000 (epson2, network)"}},
      {"two of one model on USB: the rest of the name",
       {{"genesys:libusb:001:004", "Canon", "LiDE 220"}, {"genesys:libusb:001:007", "Canon", "LiDE 220"}},
       {"LiDE 220 (genesys, USB, libusb:001:004)", "LiDE 220 (genesys, USB, libusb:001:007)"}},
      {"a backend that tells no connection",
       {{"test:0", "Noname", "frontend-tester"}, {"test:1", "Noname", "frontend-tester"}},
       {"frontend-tester (test, 0)", "frontend-tester (test, 1)"}},
      {"names that differ stay as they are",
       {{"airscan:e0:A", "Acme", "Scanner A"}, {"escl:http://h", "Acme", "Scanner B"}, {"hpaio:/usb/x", "HP", ""}},
       {"Scanner A", "Scanner B", "hpaio:/usb/x"}},
      {"only the entries alike are told apart",
       {{"airscan:e0:P", "HP", "OfficeJet"}, {"hpaio:/usb/OfficeJet?serial=1", "HP", "OfficeJet"},
        {"plustek:libusb:002:003", "Canon", "LiDE 25"}},
       {"OfficeJet (airscan, network)", "OfficeJet (hpaio, USB)", "LiDE 25"}},
  };
  for (const Case& c : cases) {
    std::vector<Device> devices = c.devices;
    // tell_apart changes the devices in place, so it is given a copy of the case's list.
    tell_apart(devices);
    std::vector<std::string> shown;
    for (const Device& d : devices) shown.push_back(d.display());
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

TEST_F(FakeSaneTest, TheListingTellsAlikeScannersApart) {
  fake.reset();
  // Two entries with equal vendor and model, reached through two network backends.
  fake.add_device("airscan:e0:ES-2000", "EPSON", "ES-2000");
  fake.add_device("escl:http://127.0.0.1:8080", "EPSON", "ES-2000");
  std::vector<std::string> shown;
  for (const Device& d : get_devices()) shown.push_back(d.display());
  EXPECT_EQ(shown, (std::vector<std::string>{"ES-2000 (airscan, network)", "ES-2000 (escl, network)"}));
}

// ---------------------------------------------------------------- failures

TEST_F(FakeSaneTest, FailedOpenIsReportedAndNothingIsClosed) {
  // The failure is scripted for this device name only. The message carries the device name
  // followed by the status text.
  fake.fail("sane_open", kDevice, SANE_STATUS_DEVICE_BUSY);
  EXPECT_EQ(scan_error(), "Could not open scanner fake:one: Fake: device busy");
  EXPECT_THAT(fake.log(), ElementsAre("sane_open fake:one"));
  // sane_open gave no handle, so nothing may be closed.
  EXPECT_EQ(fake.stats().closes, 0);
}

TEST_F(FakeSaneTest, DeviceWithoutOptionsCannotBeOpenedButIsClosed) {
  // The device opens but offers no options. The scan stops there and still closes the handle it
  // got.
  fake.set_no_options(kDevice);
  EXPECT_EQ(scan_error(), "Could not open scanner fake:one: Scanner offered no options");
  EXPECT_THAT(fake.log(), ElementsAre("sane_open fake:one", "sane_close fake:one"));
}

struct FailureCase {
  const char* what;
  // frames and data pair up by index. With no frames, the device keeps its default frame. message
  // is the full text the ScanError must carry.
  const char* call;  // scripted failure, or nullptr
  SANE_Status status;
  std::vector<SANE_Parameters> frames;
  std::vector<Bytes> data;
  std::string message;
};

class ScanFailureTest : public FakeSaneTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScanFailureTest, IsReportedClosesTheDeviceAndFreesTheLock) {
  const FailureCase& c = GetParam();
  if (!c.frames.empty()) {
    fake.clear_frames(kDevice);
    for (std::size_t i = 0; i < c.frames.size(); ++i) fake.add_frame(kDevice, c.frames[i], c.data[i]);
  }
  if (c.call != nullptr) fake.fail(c.call, kDevice, c.status);
  EXPECT_EQ(scan_error(), c.message) << c.what;
  FakeSaneStats stats = fake.stats();
  // Wherever the failure happens, it must leave exactly one close and no open handle.
  EXPECT_EQ(stats.closes, 1) << c.what;
  EXPECT_EQ(stats.open_handles, 0) << c.what;
  EXPECT_EQ(get_devices().size(), 1u) << c.what;  // would hang if the lock stayed taken
}

// Six bytes, too few for most frames below. A 2 by 2 RGB frame with 6 bytes per line needs 12.
const Bytes kSix{1, 2, 3, 4, 5, 6};

// Worked: "line shorter than its pixels" declares 3 RGB pixels, which need 9 bytes, in a line of
// only 3 bytes. The plane cases send red then blue with no green, red twice, or a green plane 2
// wide after a red one 3 wide.
INSTANTIATE_TEST_SUITE_P(
    Failures, ScanFailureTest,
    ::testing::Values(
        FailureCase{"start", "sane_start", SANE_STATUS_IO_ERROR, {}, {}, "Scan failed: Fake: error during device I/O"},
        FailureCase{"parameters", "sane_get_parameters", SANE_STATUS_INVAL, {}, {}, "Scan failed: Fake: invalid argument"},
        FailureCase{"read", "sane_read", SANE_STATUS_JAMMED, {}, {}, "Scan failed: Fake: document feeder jammed"},
        // eSCL backends answer a busy flatbed so: no word of a feeder.
        FailureCase{"no documents on a flatbed", "sane_start", SANE_STATUS_NO_DOCS, {}, {},
                    "Scan failed: Scanner reported no document"},
        FailureCase{"no data", nullptr, SANE_STATUS_GOOD, {params(SANE_FRAME_GRAY, 3, 2, 8, 3)}, {Bytes{}},
                    "Scan failed: Scanner returned no data"},
        FailureCase{"short data", nullptr, SANE_STATUS_GOOD, {params(SANE_FRAME_RGB, 2, 2, 8, 6)}, {kSix},
                    "Scan failed: Image data ended early (6 of 12 bytes)"},
        FailureCase{"less than one line of unknown height", nullptr, SANE_STATUS_GOOD,
                    {params(SANE_FRAME_RGB, 4, -1, 8, 12)}, {kSix},
                    "Scan failed: Image data ended early (6 of 12 bytes)"},
        FailureCase{"unsupported depth", nullptr, SANE_STATUS_GOOD, {params(SANE_FRAME_GRAY, 3, 2, 4, 2)}, {kSix},
                    "Scan failed: Unsupported sample depth 4"},
        FailureCase{"unsupported format", nullptr, SANE_STATUS_GOOD,
                    {with_format(params(SANE_FRAME_GRAY, 3, 2, 8, 3), 0x0B)}, {kSix},
                    "Scan failed: Unsupported frame format 11"},
        FailureCase{"line shorter than its pixels", nullptr, SANE_STATUS_GOOD,
                    {params(SANE_FRAME_RGB, 3, 2, 8, 3)}, {kSix},
                    "Scan failed: Scanner reported an invalid image size"},
        FailureCase{"two planes only", nullptr, SANE_STATUS_GOOD,
                    {params(SANE_FRAME_RED, 3, 2, 8, 3, false), params(SANE_FRAME_BLUE, 3, 2, 8, 3, true)},
                    {kSix, kSix},
                    "Scan failed: Scanner sent an unexpected sequence of frames"},
        FailureCase{"plane repeated", nullptr, SANE_STATUS_GOOD,
                    {params(SANE_FRAME_RED, 3, 2, 8, 3, false), params(SANE_FRAME_RED, 3, 2, 8, 3, false)},
                    {kSix, kSix},
                    "Scan failed: Scanner sent an unexpected sequence of frames"},
        FailureCase{"planes of different widths", nullptr, SANE_STATUS_GOOD,
                    {params(SANE_FRAME_RED, 3, 2, 8, 3, false), params(SANE_FRAME_GREEN, 2, 3, 8, 2, false)},
                    {kSix, kSix},
                    "Scan failed: Scanner sent color frames of different sizes"}));

TEST_F(FakeSaneTest, FailedStartReadsNothingAndClosesLast) {
  // COVER_OPEN at start: no sane_read may follow, and the close must be the last call logged.
  fake.fail("sane_start", kDevice, SANE_STATUS_COVER_OPEN);
  EXPECT_EQ(scan_error(), "Scan failed: Fake: scanner cover is open");
  std::vector<std::string> log = fake.log();
  EXPECT_EQ(log.back(), "sane_close fake:one");
  EXPECT_THAT(log, Not(Contains("sane_read")));
}

// ---------------------------------------------------------------- reading

struct ReadCase {
  const char* what;
  std::vector<SANE_Parameters> frames;
  std::vector<Bytes> data;
  // The expected image: its kind, its size, and its pixels row by row without padding.
  PixelKind kind;
  int width, height;
  Bytes pixels;
};

class ReadTest : public FakeSaneTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, GivesEightBitImage) {
  const ReadCase& c = GetParam();
  fake.clear_frames(kDevice);
  // Frames are queued in order, and only the last one of each case carries last = true.
  for (std::size_t i = 0; i < c.frames.size(); ++i) fake.add_frame(kDevice, c.frames[i], c.data[i]);
  ASSERT_EQ(scan_error(), "") << c.what;
  EXPECT_EQ(last_image->kind(), c.kind) << c.what;
  EXPECT_EQ(last_image->width(), c.width) << c.what;
  EXPECT_EQ(last_image->height(), c.height) << c.what;
  EXPECT_THAT(pixels_of(last_image), ElementsAreArray(c.pixels)) << c.what;
  EXPECT_EQ(fake.stats().closes, 1);
}

// Worked line-art: row one is 0b10110000 followed by the first two bits of 0b01000000, read high
// bit first. That gives 0,255,0,0,255,255,255,255,255,0, and the rest of the second byte is
// padding, so row two starts at the third byte. In 1-bit colour a set bit gives 255 instead: red
// 101, green 011 and blue 001 make a red, a green and a white pixel. Three-pass planes may come in
// any order and are placed by their format.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadTest,
    ::testing::Values(
        ReadCase{"grey, padded lines", {params(SANE_FRAME_GRAY, 3, 2, 8, 5)}, {{1, 2, 3, 99, 99, 4, 5, 6, 99, 99}},
                 PixelKind::Gray8, 3, 2, {1, 2, 3, 4, 5, 6}},
        ReadCase{"RGB, padded lines", {params(SANE_FRAME_RGB, 1, 2, 8, 4)}, {{1, 2, 3, 99, 4, 5, 6, 99}},
                 PixelKind::RGB8, 1, 2, {1, 2, 3, 4, 5, 6}},
        ReadCase{"grey 16-bit keeps the high byte", {params(SANE_FRAME_GRAY, 2, 1, 16, 4)},
                 {words16({0x12ff, 0xab00})}, PixelKind::Gray8, 2, 1, {0x12, 0xab}},
        ReadCase{"RGB 16-bit", {params(SANE_FRAME_RGB, 1, 1, 16, 6)}, {words16({0xffff, 0x8001, 0x00ff})},
                 PixelKind::RGB8, 1, 1, {0xff, 0x80, 0x00}},
        ReadCase{"line-art: set bits are black, lines end on a byte",
                 {params(SANE_FRAME_GRAY, 10, 2, 1, 2)}, {{0b10110000, 0b01000000, 0b00000000, 0b11111111}},
                 PixelKind::Gray8, 10, 2,
                 {0, 255, 0, 0, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}},
        ReadCase{"1-bit colour: per 8 pixels a byte of red, one of green, one of blue",
                 {params(SANE_FRAME_RGB, 3, 1, 1, 3)}, {{0b10100000, 0b01100000, 0b00100000}}, PixelKind::RGB8, 3, 1,
                 {255, 0, 0, 0, 255, 0, 255, 255, 255}},
        ReadCase{"1-bit colour over two groups of 8, padded",
                 {params(SANE_FRAME_RGB, 10, 1, 1, 7)}, {{0x01, 0x00, 0x00, 0b01000000, 0b10000000, 0b11000000, 99}},
                 PixelKind::RGB8, 10, 1,
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0,
                  0, 255, 255, 255, 0, 255}},
        ReadCase{"three-pass, blue green red",
                 {params(SANE_FRAME_BLUE, 2, 1, 8, 2, false), params(SANE_FRAME_GREEN, 2, 1, 8, 2, false),
                  params(SANE_FRAME_RED, 2, 1, 8, 2, true)},
                 {{30, 31}, {20, 21}, {10, 11}}, PixelKind::RGB8, 2, 1, {10, 20, 30, 11, 21, 31}},
        ReadCase{"three-pass 16-bit, padded",
                 {params(SANE_FRAME_GREEN, 1, 2, 16, 4, false), params(SANE_FRAME_RED, 1, 2, 16, 4, false),
                  params(SANE_FRAME_BLUE, 1, 2, 16, 4, true)},
                 {words16({0x2000, 0, 0x2100, 0}), words16({0x1000, 0, 0x1100, 0}), words16({0x3000, 0, 0x3100, 0})},
                 PixelKind::RGB8, 1, 2, {0x10, 0x20, 0x30, 0x11, 0x21, 0x31}},
        ReadCase{"unknown height keeps whole rows", {params(SANE_FRAME_GRAY, 3, -1, 8, 3)}, {{1, 2, 3, 4, 5, 6, 7, 8}},
                 PixelKind::Gray8, 3, 2, {1, 2, 3, 4, 5, 6}},
        ReadCase{"data beyond the announced size is dropped", {params(SANE_FRAME_GRAY, 2, 1, 8, 2)},
                 {{7, 8, 9, 10}}, PixelKind::Gray8, 2, 1, {7, 8}}));

TEST_F(FakeSaneTest, AGreyScanSentAsColourWithEqualChannelsIsKeptAsGrey) {
  struct Case {
    const char* what;
    std::string mode;
    std::vector<SANE_Parameters> frames;
    std::vector<Bytes> data;
    PixelKind kind;
    Bytes pixels;
  };
  // Worked 16-bit case: 0x1234, 0x12ff and 0x1200 differ but share the high byte 0x12. After
  // reduction to 8 bits the channels are equal, and one grey pixel 0x12 remains. A single channel
  // of 201 keeps the whole image in colour, and in Color mode equal channels stay colour.
  const Case cases[] = {
      {"equal channels", "Gray", {params(SANE_FRAME_RGB, 2, 2, 8, 7)}, {{9, 9, 9, 200, 200, 200, 0, 50, 50, 50, 7, 7, 7, 0}},
       PixelKind::Gray8, {9, 200, 50, 7}},
      {"16-bit, equal channels", "Gray", {params(SANE_FRAME_RGB, 1, 1, 16, 6)}, {words16({0x1234, 0x12ff, 0x1200})},
       PixelKind::Gray8, {0x12}},
      {"three-pass, equal planes", "Gray",
       {params(SANE_FRAME_RED, 2, 1, 8, 2, false), params(SANE_FRAME_GREEN, 2, 1, 8, 2, false),
        params(SANE_FRAME_BLUE, 2, 1, 8, 2, true)},
       {{30, 40}, {30, 40}, {30, 40}}, PixelKind::Gray8, {30, 40}},
      {"one pixel in colour", "Gray", {params(SANE_FRAME_RGB, 2, 1, 8, 6)}, {{9, 9, 9, 200, 201, 200}},
       PixelKind::RGB8, {9, 9, 9, 200, 201, 200}},
      {"a colour scan stays colour", "Color", {params(SANE_FRAME_RGB, 2, 1, 8, 6)}, {{9, 9, 9, 200, 200, 200}},
       PixelKind::RGB8, {9, 9, 9, 200, 200, 200}},
  };
  for (const Case& c : cases) {
    fake.clear_frames(kDevice);
    for (std::size_t i = 0; i < c.frames.size(); ++i) fake.add_frame(kDevice, c.frames[i], c.data[i]);
    ASSERT_EQ(scan_error(300, c.mode), "") << c.what;
    EXPECT_EQ(last_image->kind(), c.kind) << c.what;
    EXPECT_THAT(pixels_of(last_image), ElementsAreArray(c.pixels)) << c.what;
  }
}

TEST_F(FakeSaneTest, LargeScansArriveWholeThroughLargeReads) {
  // 21 MB: memory is faulted in ahead of a known height, and the buffer
  // has to grow for an unknown one.
  const int width = 1000, rows = 7000;
  // 1000 pixels times 3 bytes times 7000 rows is 21,000,000 bytes.
  Bytes data(static_cast<std::size_t>(width) * 3 * rows);
  // The pattern varies from byte to byte, so a lost, repeated or shifted chunk makes the final
  // comparison fail.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
  // The first pass gives the height; the second gives -1, so the height must come from the amount
  // of data.
  for (int lines : {rows, -1}) {
    SCOPED_TRACE(lines);
    deliver(params(SANE_FRAME_RGB, width, lines, 8, width * 3), data);
    ASSERT_EQ(scan_error(), "");
    EXPECT_EQ(last_image->height(), rows);
    EXPECT_TRUE(pixels_of(last_image) == data);
  }
  // Every sane_read asked for at least 64 KiB, which is 65536 bytes.
  EXPECT_GE(fake.stats().min_read_request, 64 << 10);
}

TEST_F(FakeSaneTest, ImageHasItsOwnMemory) {
  deliver(params(SANE_FRAME_GRAY, 4, 4, 8, 4), Bytes(16, 10));
  ASSERT_EQ(scan_error(), "");
  ImagePtr first = last_image;
  deliver(params(SANE_FRAME_GRAY, 4, 4, 8, 4), Bytes(16, 20));
  ASSERT_EQ(scan_error(), "");
  // A use count of 1 means that nothing else still shares the first image's buffer after the
  // second scan.
  EXPECT_EQ(first->buffer().use_count(), 1);
  EXPECT_NE(first->data(), last_image->data());
  EXPECT_EQ(pixels_of(first), Bytes(16, 10));
  EXPECT_EQ(pixels_of(last_image), Bytes(16, 20));
}

// ---------------------------------------------------------------- scripting the window relies on

TEST_F(FakeSaneTest, DeviceFailsItsFirstScanThenSucceeds) {
  // The trailing 1 limits the scripted failure to one call, so the next scan goes through.
  fake.fail("sane_start", kDevice, SANE_STATUS_IO_ERROR, 1);
  EXPECT_NE(scan_error(), "");
  EXPECT_EQ(scan_error(), "");
}

TEST_F(FakeSaneTest, UnpluggedDeviceLeavesTheListingAfterFailing) {
  fake.add_device("fake:two");
  // Once a call on fake:one fails, the fake drops it from later listings, while fake:two stays.
  fake.vanish_on_failure(kDevice);
  fake.fail("sane_open", kDevice, SANE_STATUS_IO_ERROR, 1);
  EXPECT_EQ(scan_error(), "Could not open scanner fake:one: Fake: error during device I/O");
  std::vector<Device> devices = get_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "fake:two");
}

// ---------------------------------------------------------------- threads

TEST_F(FakeSaneTest, ListingsScansAndReinitsFromManyThreadsNeverOverlap) {
  fake.add_device("fake:two");
  // A delay of 200 µs in the fake's calls widens the window in which unserialised calls would
  // overlap, and the fake counts such overlaps.
  fake.set_delay_us(200);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Worked count: for each thread, i from 0 to 5 hits each value of (t + i) % 3 twice. Four
  // threads therefore make 8 listings, 8 scans and 8 reinits, and the 8 scans are the 8 opens
  // checked below.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        switch ((t + i) % 3) {
          case 0:
            if (get_devices().size() != 2) failures++;
            break;
          case 1:
            try {
              // Even threads scan fake:one and odd threads scan fake:two, so both devices are
              // opened concurrently with listings and reinits.
              Device{t % 2 == 0 ? kDevice : "fake:two"}.scan(300, "Color");
            } catch (const ScanError&) {
              failures++;
            }
            break;
          default:
            reinit();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  FakeSaneStats stats = fake.stats();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(stats.overlaps, 0);
  EXPECT_EQ(stats.opens, 8);
  EXPECT_EQ(stats.open_handles, 0);
}

// Network backends crash when sane_cancel comes from another thread while
// their sane_start downloads the page: a cancel only raises a flag, and the
// scanning thread tells the device once sane_start returns, starting nothing more.
TEST_F(FakeSaneTest, ACancelDuringALongStartReachesTheDeviceFromTheScanningThreadOnly) {
  const char* const sources[] = {"Flatbed", "ADF", nullptr};
  // Sources are offered so that both Flatbed and ADF can be requested.
  fake.set_options(kDevice, 0, {{"source", SANE_TYPE_STRING, kSettable, 0, sources}});
  deliver(params(SANE_FRAME_GRAY, 4, 4, 8, 4), Bytes(16, 1));
  // A second frame is queued, so an ADF scan would have another sheet to start if it went on after
  // the cancel.
  fake.add_frame(kDevice, params(SANE_FRAME_GRAY, 4, 4, 8, 4), Bytes(16, 2));
  for (const std::string source : {"Flatbed", "ADF"}) {
    SCOPED_TRACE(source);
    fake.clear_log();
    // While this is on, each sane_start stays inside the fake until hold_start(false).
    fake.hold_start(true);
    CancelToken control;
    ScanRequest request;
    request.source = source;
    std::atomic<bool> cancelled{false};
    int pages = 0;
    // Counted before the thread starts: it may reach its start at once.
    const int held = fake.stats().held_starts;
    std::thread scan([&] {
      try {
        Device{kDevice}.scan_batch(request, {[&](ScannedPage) { ++pages; }, {}}, control);
      } catch (const ScanCancelled&) {
        cancelled = true;
      }
    });
    while (fake.stats().held_starts == held) std::this_thread::yield();
    const int cancels = fake.stats().cancels;
    // cancel only raises the token's flag from this thread.
    control.cancel();
    EXPECT_EQ(fake.stats().cancels, cancels);  // nothing reached the device from here
    // Releasing the start lets the scanning thread see the flag and send sane_cancel itself.
    fake.hold_start(false);
    scan.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(pages, 0);
    const std::vector<std::string> log = fake.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "sane_start"), 1);  // no further sheet
    EXPECT_THAT(log, Not(Contains("sane_read")));
    EXPECT_THAT(log, Contains("sane_cancel"));
    // foreign_cancels counts sane_cancel calls made from a thread other than the scanning one, and
    // it must stay 0.
    EXPECT_EQ(fake.stats().foreign_cancels, 0);
    EXPECT_EQ(fake.stats().overlaps, 0);
    EXPECT_EQ(fake.stats().open_handles, 0);
  }
}

}  // namespace
}  // namespace scanner
