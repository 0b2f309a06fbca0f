// A PDF file as the tools people use on it see it: qpdf --check, the page
// sizes pdfinfo reports and the pages pdftoppm renders. Numbers in the
// tools' output are read with from_chars: the German runs of the tests
// have a decimal comma in the process's own locale.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/image/image.h"
#include "support/process_util.h"
#include "unit/image_test_util.h"

namespace scanner::test {

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A number as the tools print it ("595.28"), whatever the locale; NaN when
// the text does not start with one.
inline double parse_number(std::string_view text) {
  double value = std::nan("");
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// qpdf --check: exit status 0 and no warnings.
inline void expect_qpdf_clean(const std::filesystem::path& file) {
  const std::string out = shell("qpdf --check " + quoted(file) + " 2>&1; echo status=$?");
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

struct PdfPageSize {
  double width = 0, height = 0;  // points
};

// Every page's size as pdfinfo reports it, in page order.
inline std::vector<PdfPageSize> pdf_page_sizes(const std::filesystem::path& file) {
  const std::string info = shell("pdfinfo -f 1 -l 1000000 " + quoted(file));
  static const std::regex size_re(R"(Page\s+\d+ size:\s+([-\d.]+) x ([-\d.]+) pts)");
  std::vector<PdfPageSize> sizes;
  for (auto it = std::sregex_iterator(info.begin(), info.end(), size_re); it != std::sregex_iterator(); ++it)
    sizes.push_back({parse_number((*it)[1].str()), parse_number((*it)[2].str())});
  return sizes;
}

// A PPM (P6) or PGM (P5) file as pdftoppm writes it; null when unreadable.
inline ImagePtr read_pnm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  if (!in || (magic != "P5" && magic != "P6") || width <= 0 || height <= 0) return nullptr;
  const PixelKind kind = magic == "P5" ? PixelKind::Gray8 : PixelKind::RGB8;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * channels_of(kind));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return nullptr;
  return image_of(width, height, kind, bytes);
}

// Page `page` (from 1) of `file` in grey as a viewer shows it at `dpi`,
// rendered by pdftoppm into `folder`; null when it could not be rendered.
inline ImagePtr render_pdf_page(const std::filesystem::path& file, int page, int dpi,
                                const std::filesystem::path& folder) {
  const std::filesystem::path out = folder / ("rendered-page-" + std::to_string(page));
  const std::string p = std::to_string(page);
  shell("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " " + quoted(file) + " " +
        quoted(out));
  ImagePtr image = read_pnm(out.string() + ".pgm");
  std::error_code ec;
  std::filesystem::remove(out.string() + ".pgm", ec);
  return image;
}

// The mean level of a grey image: 255 for a blank white page.
inline double mean_grey(const ImagePtr& grey) {
  double sum = 0;
  for (int y = 0; y < grey->height(); ++y)
    for (int x = 0; x < grey->width(); ++x) sum += grey->row(y)[x];
  return sum / (static_cast<double>(grey->width()) * grey->height());
}

}  // namespace scanner::test
