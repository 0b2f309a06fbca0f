// Target folders, safe file names, and PNG files that never replace another.
#include "scanner/export/save_files.h"

#include "scanner/controllers/export_messages.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "unit/file_size_limit.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::image_of;
using test::noise_image;
using test::read_png;

// A page of unknown resolution: its files carry none.
PageSnapshot entry(const std::string& name, ImagePtr image, double contrast = 0.0) {
  // Fields not named here keep their defaults; resolution 0 means the density is unknown.
  return PageSnapshot{.name = name, .image = StoredImage::in_memory(std::move(image)), .contrast = contrast, .resolution = 0};
}

// Stands in for the sync of files and folders: notes what was synced, with
// the size a file had then, and fails with EIO where told to.
struct SyncSpy {
  // size is read at the moment of the sync, so a test can check that the whole file had been
  // written before it went to disk.
  struct Call {
    std::string path;
    bool folder;
    std::uintmax_t size;
  };
  // These are static because set_sync_function_for_testing takes a plain function pointer, which
  // cannot carry an object. As a result, only one spy should live at a time.
  static inline std::vector<Call> calls;
  static inline bool fail_files = false, fail_folders = false;

  // The call is recorded before the failure switch is read, so a sync that fails still shows up.
  // Otherwise the real sync_to_disk runs, and files still reach the disk.
  static int sync(const std::string& path) {
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    calls.push_back({path, folder, folder ? 0 : fs::file_size(path, ec)});
    if (folder ? fail_folders : fail_files) return EIO;
    return sync_to_disk(path);
  }

  // Building a spy clears the shared record and both failure switches and installs the hook; the
  // destructor removes the hook again.
  SyncSpy() {
    calls.clear();
    fail_files = fail_folders = false;
    set_sync_function_for_testing(&SyncSpy::sync);
  }
  ~SyncSpy() { set_sync_function_for_testing(nullptr); }
};

TEST(SaveTarget, BlankTrimmedAbsoluteAndNested) {
  struct Case {
    const char* save_dir;
    const char* entry;
    const char* target;
  } cases[] = {
      {"/s", "", "/s"},
      {"/s", " \t ", "/s"},
      {"/s", "  2024-05-01  ", "/s/2024-05-01"},
      {"/s/", "x", "/s/x"},
      {"/s", "/elsewhere/x", "/elsewhere/x"},
      {"/s", "a/b", "/s/a/b"},
      {"rel", "x", "rel/x"},
      // Unicode white space (no-break space, em space) is trimmed too.
      {"/s", "\u00a0x y\u2003", "/s/x y"},
  };
  // The entry is printed in brackets so that leading and trailing white space shows in a failure
  // message. An empty or blank entry means the folder itself, and an absolute entry replaces the
  // folder.
  for (const auto& c : cases) EXPECT_EQ(save_target(c.save_dir, c.entry), c.target) << "[" << c.entry << "]";
}

// Each '/' becomes '-', so a name cannot climb out with ".." or start at the root. Empty, "." and
// ".." become "page", while "..." is kept as an ordinary name.
TEST(SafeFileStem, NamesNeverLeaveTheFolder) {
  struct Case {
    const char* name;
    const char* stem;
  } cases[] = {
      {"2024-05-01 10:11:12", "2024-05-01 10:11:12"},
      {"Invoice 03/2024", "Invoice 03-2024"},
      {"../../etc/passwd", "..-..-etc-passwd"},
      {"/abs", "-abs"},
      {"", "page"},
      {".", "page"},
      {"..", "page"},
      {"...", "..."},
      {"a\\b", "a\\b"},  // not a separator on this system
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_stem(c.name), c.stem) << "[" << c.name << "]";
  // The length 3 is passed explicitly so that the NUL byte reaches the function instead of ending
  // the string after "a"; it becomes '-' like a slash.
  EXPECT_EQ(safe_file_stem(std::string("a\0b", 3)), "a-b");
}

// Number 1 has no suffix; from 2 on, " (n)" goes before the extension.
TEST(NumberedPngName, FirstPlainThenNumbered) {
  EXPECT_EQ(numbered_png_name("scan", 1), "scan.png");
  EXPECT_EQ(numbered_png_name("scan", 2), "scan (2).png");
  EXPECT_EQ(numbered_png_name("scan", 12), "scan (12).png");
}

TEST(SavedMessage, CountsAndNouns) {
  EXPECT_EQ(saved_message(1, "/d"), "Saved 1 page to “d”");
  EXPECT_EQ(saved_message(3, "/d"), "Saved 3 pages to “d”");
  // Only the last folder component is named, in curly quotes, and a count of 0 still takes the
  // plural.
  EXPECT_EQ(saved_message(0, "/d"), "Saved 0 pages to “d”");
}

class SaveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is handed over and
    // afterwards holds the created folder's path.
    std::string templ = (fs::temp_directory_path() / "save-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Collects bare file names so that tests compare folder contents without the temporary path.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(SaveFilesTest, SameNameGetsTheNextFreeNumber) {
  const auto a = noise_image(5, 4, PixelKind::RGB8, 1);
  const auto b = noise_image(5, 4, PixelKind::RGB8, 2);
  const auto c = noise_image(5, 4, PixelKind::Gray8, 3);
  // A file of the user's that happens to hold the third name.
  { std::ofstream(dir_ / "p (3).png") << "mine"; }

  EXPECT_EQ(write_png_new(a, dir_.string(), "p"), (dir_ / "p.png").string());
  EXPECT_EQ(write_png_new(b, dir_.string(), "p"), (dir_ / "p (2).png").string());
  // "p (3).png" already belongs to the user, so the third write skips to 4 rather than replacing
  // it.
  EXPECT_EQ(write_png_new(c, dir_.string(), "p"), (dir_ / "p (4).png").string());

  EXPECT_EQ(names(), (std::set<std::string>{"p.png", "p (2).png", "p (3).png", "p (4).png"}));
  // The user's file still holds its own bytes.
  EXPECT_EQ(contents(dir_ / "p (3).png"), "mine");
  EXPECT_EQ(read_png((dir_ / "p.png").string()).bytes, test::bytes_of(a));
  EXPECT_EQ(read_png((dir_ / "p (2).png").string()).bytes, test::bytes_of(b));
  EXPECT_EQ(read_png((dir_ / "p (4).png").string()).bytes, test::bytes_of(c));
}

TEST_F(SaveFilesTest, ASymlinkInTheWayIsNeitherFollowedNorReplaced) {
  const fs::path outside = dir_ / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  fs::create_symlink(outside, dir_ / "p.png");
  // The link counts as a taken name, so the write goes to "p (2).png". Neither the link nor the
  // file it points to is written.
  EXPECT_EQ(write_png_new(noise_image(3, 3, PixelKind::RGB8), dir_.string(), "p"), (dir_ / "p (2).png").string());
  EXPECT_TRUE(fs::is_symlink(dir_ / "p.png"));
  EXPECT_EQ(contents(outside), "keep");
}

TEST_F(SaveFilesTest, NewFilesGetTheUsualPermissions) {
  // With umask 022 the group and other write bits are removed, which gives the expected 0644; the
  // old mask is put back straight after the write.
  const mode_t mask = umask(022);
  write_png_new(noise_image(3, 3, PixelKind::RGB8), dir_.string(), "p");
  umask(mask);
  EXPECT_EQ(fs::status(dir_ / "p.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(SaveFilesTest, AFailedWriteLeavesNoFile) {
  // Noise does not compress: far beyond the limit.
  const auto big = noise_image(300, 300, PixelKind::RGB8);
  {
    // Inside this scope, writes past 4096 bytes fail; the EFBIG text in a later test shows the
    // error. A 300x300 noise PNG is far larger than that.
    FileSizeLimit limit(4096);
    EXPECT_THROW(write_png_new(big, dir_.string(), "p"), std::system_error);
  }
  // Neither the final name nor any temporary file is left in the folder.
  EXPECT_TRUE(names().empty());
}

// The PNG is written, but no name can take it (its folder is not there):
// the hidden temporary file must not stay behind either.
TEST_F(SaveFilesTest, AFailedMoveLeavesNoTemporaryFile) {
  try {
    // The stem's '/' is not cleaned by write_png_new, so the final name lies in a folder that does
    // not exist and only the move fails.
    write_png_new(noise_image(3, 3, PixelKind::RGB8), dir_.string(), "no such folder/page");
    ADD_FAILURE() << "a name in a missing folder was accepted";
  } catch (const std::system_error& e) {
    // The move's ENOENT is carried in the exception's code.
    EXPECT_EQ(e.code().value(), ENOENT) << e.what();
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(SaveFilesTest, SnapshotWritesDisplayImagesInOrder) {
  // Two grey levels around their mean 150: contrast 1.0 (factor 1.5) gives 75 and 225.
  const auto two_tone = image_of(2, 1, PixelKind::Gray8, {100, 200});
  const auto colour = noise_image(4, 3, PixelKind::RGB8);
  const std::string target = (dir_ / "a" / "b").string();
  // "one" appears twice: the second copy gets "one (2).png" rather than replacing the first, and
  // its contrast 0 leaves the stored pixels unchanged.
  SaveResult r = save_snapshot(target, {entry("one", two_tone, 1.0), entry("two", colour), entry("one", two_tone)});
  ASSERT_TRUE(r.ok) << save_message(r);
  // The missing folders a and b are created, and the message names only "b".
  EXPECT_EQ(save_message(r), "Saved 3 pages to “" + fs::path(target).filename().string() + "”");

  auto one = read_png(target + "/one.png");
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.colour_type, SPNG_COLOR_TYPE_GRAYSCALE);
  EXPECT_EQ(one.bytes, (std::vector<std::uint8_t>{75, 225}));
  auto two = read_png(target + "/two.png");
  EXPECT_EQ(two.colour_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(two.bytes, test::bytes_of(colour));
  EXPECT_EQ(read_png(target + "/one (2).png").bytes, (std::vector<std::uint8_t>{100, 200}));
}

TEST_F(SaveFilesTest, FilesCarryThePagesResolution) {
  PageSnapshot page = entry("page", noise_image(4, 3, PixelKind::RGB8));
  page.resolution = 150;
  ASSERT_TRUE(save_snapshot(dir_.string(), {page}).ok);
  const auto png = read_png((dir_ / "page.png").string());
  // PNG stores pixels per metre: 150 / 0.0254 = 5905.5…, which rounds to 5906 on both axes.
  ASSERT_TRUE(png.phys.has_value());
  EXPECT_EQ(png.phys->ppu_x, 5906u);  // 150 / 0.0254
  EXPECT_EQ(png.phys->ppu_y, 5906u);
}

// Each file is on the disk before it takes its name, and its name before
// the save counts it: a power cut cannot leave an empty file in place of a
// page whose session copy is then removed.
TEST_F(SaveFilesTest, EveryFileAndItsFolderAreSyncedBeforeTheSaveEnds) {
  SyncSpy spy;
  const std::string target = (dir_ / "out").string();
  SaveResult r = save_snapshot(target, {entry("one", noise_image(30, 20, PixelKind::RGB8)),
                                        entry("two", noise_image(30, 20, PixelKind::Gray8))});
  ASSERT_TRUE(r.ok) << save_message(r);
  // There are two syncs per page, the file's and then the folder's, in page order. No further sync
  // is counted, even for the newly created "out" folder.
  ASSERT_EQ(SyncSpy::calls.size(), 4u);
  for (int page = 0; page < 2; ++page) {
    const SyncSpy::Call& file = SyncSpy::calls[2 * page];
    const SyncSpy::Call& folder = SyncSpy::calls[2 * page + 1];
    // The whole file, under its temporary name in the target folder.
    EXPECT_FALSE(file.folder);
    EXPECT_EQ(fs::path(file.path).parent_path(), fs::path(target));
    // rfind at position 0 tests the prefix: the file is synced under its hidden ".paperloom-"
    // name, before the rename gives it its final one.
    EXPECT_EQ(fs::path(file.path).filename().string().rfind(".paperloom-", 0), 0u) << file.path;
    // The size at the moment of the sync equals the final file's size, so the whole PNG had been
    // written before the sync.
    EXPECT_EQ(file.size, fs::file_size(fs::path(target) / r.saved[page].file));
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.path, target);
  }
}

// A sync that fails is a failed save, which leaves no file behind; the
// window then keeps the batch for the next start.
TEST_F(SaveFilesTest, AFailedSyncIsAFailedSaveAndLeavesNoFile) {
  // The first pass fails the file's sync and the second fails the folder's; separate target
  // folders keep the two passes apart.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    SyncSpy spy;
    SyncSpy::fail_files = !folder;
    SyncSpy::fail_folders = folder;
    const fs::path target = dir_ / (folder ? "f" : "p");
    SaveResult r = save_snapshot(target.string(), {entry("one", noise_image(8, 8, PixelKind::RGB8))});
    EXPECT_FALSE(r.ok);
    // The expected text is built from EIO through std::system_error, so it matches this platform's
    // wording.
    EXPECT_EQ(save_message(r), "Save failed — " + std::system_error(EIO, std::generic_category()).code().message());
    EXPECT_TRUE(r.saved.empty());
    // The folder exists but is empty: the file is removed even when only the folder sync failed,
    // and saved lists nothing.
    EXPECT_TRUE(fs::is_empty(target));
  }
}

TEST_F(SaveFilesTest, UncreatableTargetFailsWithTheSystemsText) {
  { std::ofstream(dir_ / "file") << "x"; }
  // A regular file in the path stops the folders from being created, and the message quotes the
  // system's text for ENOTDIR.
  SaveResult r = save_snapshot((dir_ / "file" / "sub").string(), {entry("p", noise_image(2, 2, PixelKind::RGB8))});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(save_message(r), "Save failed — Not a directory");
  EXPECT_EQ(names(), std::set<std::string>{"file"});
}

TEST_F(SaveFilesTest, APageThatCannotBeWrittenDoesNotStopTheOthers) {
  const auto small = image_of(1, 1, PixelKind::Gray8, {7});
  const auto big = noise_image(300, 300, PixelKind::RGB8);
  SaveResult r;
  {
    FileSizeLimit limit(4096);
    // Only the middle page exceeds the limit, so the 1x1 pages around it are still written. r is
    // assigned inside the scope and checked after the limit is lifted.
    r = save_snapshot(dir_.string(), {entry("first", small), entry("second", big), entry("third", small)});
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(save_message(r), "Saved 2 of 3 pages; 1 could not be saved: " +
                           std::system_error(EFBIG, std::generic_category()).code().message());
  EXPECT_EQ(names(), (std::set<std::string>{"first.png", "third.png"}));
  ASSERT_EQ(r.saved.size(), 2u);
  // saved lists only the pages that were written, so "third" is at index 1.
  EXPECT_EQ(r.saved[1].file, "third.png");
}

TEST_F(SaveFilesTest, EveryPageFailingIsAFailedSave) {
  FileSizeLimit limit(4096);
  // When no page is written, the message is the plain failure with the error's text, not the
  // "Saved N of M" form.
  SaveResult r = save_snapshot(dir_.string(), {entry("a", noise_image(300, 300, PixelKind::RGB8))});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(save_message(r), "Save failed — " + std::system_error(EFBIG, std::generic_category()).code().message());
}

TEST(NumberedPngName, LongNamesAreCutAtACharacterBoundary) {
  // "é" takes two bytes: a cut in its middle must step back before it.
  const std::string stem = std::string(250, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9";
  for (int n : {1, 2, 13}) {
    // The stem is cut so that the stem and the suffix fit within 255 bytes. The cut steps back to
    // a character start so the name stays valid UTF-8, and the suffix is kept whole.
    const std::string name = numbered_png_name(stem, n, 255);
    EXPECT_LE(name.size(), 255u) << n;
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
    EXPECT_EQ(name.substr(name.size() - numbered_png_name("", n).size()), numbered_png_name("", n));
  }
  // 240 + 2 + 8 (" (2).png") = 250 > 249, and cutting a single byte would split "é", so the whole
  // "é" goes, leaving 248 bytes.
  EXPECT_EQ(numbered_png_name(std::string(240, 'b') + "\xc3\xa9", 2, 249), std::string(240, 'b') + " (2).png");
  EXPECT_EQ(numbered_png_name("short", 2, 255), "short (2).png");
  // numbered_name takes any extension: 240 + 2 + 4 = 246 > 244, so "é" is removed whole and ".pdf"
  // is kept.
  EXPECT_EQ(numbered_name(std::string(240, 'b') + "\xc3\xa9", 1, ".pdf", 244), std::string(240, 'b') + ".pdf");
}

TEST_F(SaveFilesTest, TooLongNamesAreShortenedAndNumbered) {
  const std::string name(400, 'x');
  const auto img = image_of(1, 1, PixelKind::Gray8, {7});
  SaveResult r = save_snapshot(dir_.string(), {entry(name, img), entry(name, img)});
  ASSERT_TRUE(r.ok) << save_message(r);
  // 251 + 4 (".png") = 255 for the first file; the second cuts the stem to 247 so that 247 + 8 ("
  // (2).png") = 255.
  EXPECT_EQ(names(), (std::set<std::string>{std::string(251, 'x') + ".png", std::string(247, 'x') + " (2).png"}));
}

TEST_F(SaveFilesTest, StaleTemporaryFilesOfGoneProgramsAreRemoved) {
  // A child that ends at once gives the id of a program that is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // The child is reaped here, so its id names no running program when save_snapshot looks at it.
  waitpid(gone, nullptr, 0);
  const std::string dead = ".paperloom-" + std::to_string(gone) + "-abc123";
  // The parent of the test process is alive throughout the test.
  const std::string alive = ".paperloom-" + std::to_string(getppid()) + "-abc123";
  const std::string mine = ".paperloom-" + std::to_string(getpid()) + "-abc123";
  for (const std::string& n : {dead, alive, mine, std::string(".paperloom-Xy12Zq"), std::string("keep.png")})
    std::ofstream(dir_ / n) << "x";
  // Stale temporary files are cleared as part of save_snapshot into this folder. Only the file
  // with the dead id goes, and the file without an id stays.
  SaveResult r = save_snapshot(dir_.string(), {entry("p", image_of(1, 1, PixelKind::Gray8, {1}))});
  ASSERT_TRUE(r.ok);
  // A fresh file without an id may still be written by an older program.
  EXPECT_EQ(names(), (std::set<std::string>{alive, mine, ".paperloom-Xy12Zq", "keep.png", "p.png"}));
}

TEST_F(SaveFilesTest, APageSavedBeforeAndUnchangedIsNotWrittenAgain) {
  const auto img = image_of(1, 1, PixelKind::Gray8, {7});
  PageSnapshot first = entry("a", img), second = entry("b", img);
  first.id = 1, second.id = 2;
  // A page is skipped only if its version still equals the one recorded in its saved copy. first
  // was saved at 4 and is still at 4, while second's record says 0 and the page is at 1.
  first.version = 4, second.version = 1;
  SaveResult r = save_snapshot(dir_.string(), {first, second});
  ASSERT_TRUE(r.ok);
  // What the batch records for each page after that save.
  first.saved = SavedCopy{dir_.string(), r.saved[0].file, "a", 4};
  second.saved = SavedCopy{dir_.string(), r.saved[1].file, "b", 0};  // changed since
  PageSnapshot renamed = first;
  renamed.name = "c";
  // first matches its saved copy in folder, file, name and version, so it is skipped yet still
  // counted. second is written again as "b (2).png".
  r = save_snapshot(dir_.string(), {first, second});
  ASSERT_TRUE(r.ok) << save_message(r);
  EXPECT_EQ(save_message(r), "Saved 2 pages to “" + dir_.filename().string() + "”");
  EXPECT_EQ(names(), (std::set<std::string>{"a.png", "b.png", "b (2).png"}));
  // renamed differs from its saved copy only in its name, so it is written anew as "c.png".
  r = save_snapshot(dir_.string(), {renamed});
  EXPECT_TRUE(names().count("c.png"));
  // Elsewhere it is written as usual.
  r = save_snapshot((dir_ / "other").string(), {first});
  EXPECT_TRUE(fs::exists(dir_ / "other" / "a.png"));
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

// What a JPEG file's headers say: the JFIF density and the frame.
struct JpegInfo {
  // units -1 means no JFIF segment was found. In JFIF, unit 0 makes the densities an aspect ratio
  // and unit 1 makes them dots per inch.
  int units = -1, x_density = 0, y_density = 0;
  int width = 0, height = 0, components = 0;
};

// Walks the marker segments that follow the start-of-image bytes FF D8. Each segment is FF, a
// marker byte and a big-endian length that counts its own two bytes. Density is read from the JFIF
// APP0 segment and size from the first start-of-frame, where the walk stops before the image data.
JpegInfo jpeg_info(const std::string& bytes) {
  JpegInfo info;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return info;
  // The walk also ends when no FF stands where a marker should be or too few bytes remain; the
  // fields then keep their defaults.
  for (std::size_t i = 2; i + 4 < bytes.size() && at(i) == 0xFF;) {
    const int marker = at(i + 1);
    const std::size_t length = at(i + 2) << 8 | at(i + 3);
    const std::size_t body = i + 4;
    // APP0 body: "JFIF\0" (5 bytes), then a two-byte version, units at +7, and the x and y
    // densities at +8 and +10, big-endian.
    if (marker == 0xE0 && bytes.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
      info.units = at(body + 7);
      info.x_density = at(body + 8) << 8 | at(body + 9);
      info.y_density = at(body + 10) << 8 | at(body + 11);
    } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // The frame body starts with the sample precision at +0, followed by the height, width and
      // component count.
      info.height = at(body + 1) << 8 | at(body + 2);
      info.width = at(body + 3) << 8 | at(body + 4);
      info.components = at(body + 5);
      break;
    }
    i += 2 + length;
  }
  return info;
}

TEST_F(SaveFilesTest, JpegFilesCarryTheirKindAndResolution) {
  const PageFileOptions jpeg{PageFileFormat::Jpeg, 80};
  auto page = [](const char* name, ImagePtr image, int dpi) {
    return PageSnapshot{.name = name, .image = StoredImage::in_memory(std::move(image)), .resolution = dpi};
  };
  // Each page has a different name, so all cases share one folder without numbering.
  const struct {
    PageSnapshot page;
    int components, units, density;
  } cases[] = {
      {page("colour", noise_image(64, 48, PixelKind::RGB8, 1), 300), 3, 1, 300},
      {page("grey", noise_image(40, 30, PixelKind::Gray8, 2), 150), 1, 1, 150},
      {page("mono", test::noise_mono(50, 20).mono, 600), 1, 1, 600},  // no 1-bit JPEG: grey
      {page("rgba", noise_image(20, 10, PixelKind::RGBA8, 3), 200), 3, 1, 200},
      {page("unknown", noise_image(20, 10, PixelKind::RGB8, 4), 0), 3, 0, 1},  // no unit: an aspect ratio
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.name);
    const SaveResult r = save_page_files(dir_.string(), {c.page}, jpeg);
    ASSERT_TRUE(r.ok) << save_message(r);
    ASSERT_EQ(r.saved.size(), 1u);
    // The extension follows the format, so a JPEG save gives ".jpg".
    EXPECT_EQ(r.saved[0].file, c.page.name + ".jpg");
    const JpegInfo info = jpeg_info(contents(dir_ / r.saved[0].file));
    EXPECT_EQ(info.width, c.page.image->width());
    EXPECT_EQ(info.height, c.page.image->height());
    EXPECT_EQ(info.components, c.components);
    EXPECT_EQ(info.units, c.units);
    EXPECT_EQ(info.x_density, c.density);
    EXPECT_EQ(info.y_density, c.density);
  }
}

TEST_F(SaveFilesTest, JpegFilesNeverReplaceOneAndFollowTheFormat) {
  { std::ofstream(dir_ / "a.jpg") << "mine"; }
  // id and version are set so that the saved copy recorded below can match this page.
  PageSnapshot a{.id = 1, .version = 2, .name = "a",
                 .image = StoredImage::in_memory(noise_image(8, 8, PixelKind::RGB8, 1))};
  SaveResult r = save_page_files(dir_.string(), {a, a}, {PageFileFormat::Jpeg, 85});
  ASSERT_TRUE(r.ok) << save_message(r);
  // "a.jpg" is taken by the user's file, so the same page given twice becomes "a (2).jpg" and "a
  // (3).jpg".
  EXPECT_EQ(names(), (std::set<std::string>{"a.jpg", "a (2).jpg", "a (3).jpg"}));
  EXPECT_EQ(contents(dir_ / "a.jpg"), "mine");

  // Saved here before as JPEG and unchanged: not written again as JPEG,
  // but a PNG save into the same folder writes its PNG file.
  a.saved = SavedCopy{dir_.string(), "a (2).jpg", "a", 2};
  // Folder, file, name and version all match, so the earlier file is reported and no new one is
  // written.
  r = save_page_files(dir_.string(), {a}, {PageFileFormat::Jpeg, 85});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.saved[0].file, "a (2).jpg");
  r = save_snapshot(dir_.string(), {a});
  ASSERT_TRUE(r.ok);
  // This save is in PNG and the recorded copy is a ".jpg" file, so the page is written, and
  // "a.png" is free.
  EXPECT_EQ(r.saved[0].file, "a.png");
  EXPECT_EQ(names(), (std::set<std::string>{"a.jpg", "a (2).jpg", "a (3).jpg", "a.png"}));
}

}  // namespace
}  // namespace scanner
