// The pages a running program keeps in its session folder, read the way
// a restart would: the index in order, and each page's image file. What
// end-to-end tests look at to see which pages the batch holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "scanner/document/image_file.h"
#include "scanner/document/session_index.h"

namespace scanner::test {

struct SessionPage {
  std::string name;
  int resolution = 0;
  std::filesystem::path image;  // the page's current image file
  int width = 0, height = 0;
};

// The pages of the (one) session under `home`'s state folder, in batch
// order; empty while there is no complete index yet.
inline std::vector<SessionPage> session_pages(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path state = home / ".local" / "state" / "paperloom";
  for (const auto& entry : fs::directory_iterator(state, ec)) {
    const fs::path index = entry.path() / "index.json";
    if (entry.path().filename().string().rfind("session-", 0) != 0 || !fs::exists(index, ec)) continue;
    std::ifstream in(index);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<SessionPage> pages;
    try {
      for (const PageRecord& r : index_from_json(text).index.pages) {
        SessionPage page{r.name, r.resolution, entry.path() / (std::to_string(r.current.image) + ".img")};
        const ImageFileInfo info = read_image_file_info(page.image.string());
        page.width = info.width;
        page.height = info.height;
        pages.push_back(page);
      }
    } catch (const std::exception&) {
      return {};  // being replaced right now: look again
    }
    return pages;
  }
  return {};
}

}  // namespace scanner::test
