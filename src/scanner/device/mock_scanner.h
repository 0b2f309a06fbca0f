#pragma once

#include <string>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/image/image.h"

namespace scanner {

// One sheet of the mock feeder: its number is drawn on its front (0 draws
// none, as on the flatbed); its back is blank paper with light noise.
struct MockSheet {
  int number = 0;
  bool back = false;
  // Separator sheets: blank paper, or paper with a QR code holding `code`.
  bool blank = false;
  std::string code;
};

// Sheets the mock feeder holds on every press of Scan.
inline constexpr int MOCK_FEEDER_SHEETS = 5;

// The feeder's stack: sheets 1..MOCK_FEEDER_SHEETS, or the next run of
// what the environment variable PAPERLOOM_MOCK_FEEDER lists (see
// mock_feeder_runs): a number is a sheet with that number, "blank" a blank
// sheet, "code:TEXT" a separator sheet with a QR code holding TEXT.
std::vector<MockSheet> mock_feeder_stack();
std::vector<MockSheet> parse_mock_stack(const std::string& text);

// A synthetic letter page: RGB when mode is exactly "Color", 1-bit for
// MODE_LINEART, grey otherwise; cropped or padded with paper to
// `page_size` (one of PAGE_SIZES; the full area keeps the drawing's own
// size). The same arguments give the same pixels on every call and in
// every run.
ImagePtr _mock_scan(int resolution, const std::string& mode = "Color", const std::string& page_size = {},
                    MockSheet sheet = {});

// "Flatbed", "Automatic Document Feeder" and "ADF Duplex".
std::vector<std::string> _mock_sources();

// The sheets of successive feeder runs from `listed`, as the environment
// variable PAPERLOOM_MOCK_FEEDER gives them: runs separated by ';', sheets
// by ','; "1,3,5;6,4,2" is the fronts of a stack, then its backs once it is
// turned over. Empty when `listed` says nothing usable.
std::vector<std::vector<MockSheet>> mock_feeder_runs(const std::string& listed);

// A batch from the mock scanner: one page from the flatbed, MOCK_FEEDER_SHEETS
// from the feeder, front and back of each in duplex. With PAPERLOOM_MOCK_FEEDER
// set, each feeder run takes the next of its runs (after the last, the
// first again). Honours cancel between pages.
void _mock_scan_batch(const ScanRequest& request, const ScanCallbacks& callbacks,
                      const CancelToken& cancel = CancelToken());

// The mock scanner as a device of the list.
Device mock_device();

}  // namespace scanner
