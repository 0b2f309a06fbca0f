// The session folder: its image files, its index, restoring it (damaged or
// not), owning it, and keeping pages when the disk refuses them.
#include "scanner/document/session_store.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "scanner/document/batch.h"
#include "scanner/document/image_file.h"
#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::bytes_of;

// As the program does: the user's locale (the tests run once in German).
[[maybe_unused]] const bool kLocale = std::setlocale(LC_ALL, "") != nullptr;
using test::noise_image;

// Each test gets its own unique temporary folder, made from a mkdtemp template and removed
// afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "session-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    inject_store_write_error_for_testing(0);
    // Owner permissions are restored first, because a test takes write permission from the folder
    // and remove_all would then fail.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// ---------------------------------------------------------------- image files

using ImageFile = TempDir;

// Each pixel kind is written, its header read back alone, then the whole image, which must match
// byte for byte.
TEST_F(ImageFile, EveryKindComesBackByteForByte) {
  for (PixelKind kind : {PixelKind::Gray8, PixelKind::RGB8, PixelKind::RGBA8, PixelKind::Mono1}) {
    // 37 is no multiple of 8: a 1-bit row ends in padding bits.
    const ImagePtr image = kind == PixelKind::Mono1 ? test::noise_mono(37, 23).mono : noise_image(37, 23, kind);
    const std::string path = (dir_ / "i.img").string();
    write_image_file(image, path);
    const ImageFileInfo info = read_image_file_info(path);
    EXPECT_EQ(info.width, 37);
    EXPECT_EQ(info.height, 23);
    EXPECT_EQ(info.kind, kind);
    const ImagePtr back = read_image_file(path);
    EXPECT_EQ(back->kind(), kind);
    EXPECT_EQ(bytes_of(back), bytes_of(image));
    // Image files are created readable and writable by their owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Each case damages a copy of an intact file; the header check must reject every case but the
// flipped pixel byte, and a full read must throw in every case.
TEST_F(ImageFile, DamageIsRecognisedNeverReadWrongly) {
  const ImagePtr image = noise_image(64, 64, PixelKind::RGB8);
  const std::string good = (dir_ / "good.img").string();
  write_image_file(image, good);
  // The size of the intact file sets where the truncation cuts and which byte the flip case
  // changes.
  const auto size = fs::file_size(good);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    bool header_ok;  // the header check alone cannot see it
  } cases[] = {
      {"missing", [](const std::string& p) { fs::remove(p); }, false},
      {"empty", [](const std::string& p) { fs::resize_file(p, 0); }, false},
      {"truncated", [&](const std::string& p) { fs::resize_file(p, size - 10); }, false},
      {"longer", [](const std::string& p) { std::ofstream(p, std::ios::app) << "xx"; }, false},
      {"not ours", [](const std::string& p) { std::ofstream(p) << "PNG and so on, long enough for a header......"; }, false},
      {"a flipped pixel byte",
       [&](const std::string& p) {
         // The byte at size − 20 is read, XORed and written back at the same offset, so size and
         // header stay intact.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(size - 20));
         char c = 0;
         f.read(&c, 1);
         f.seekp(static_cast<std::streamoff>(size - 20));
         c ^= 0x55;
         f.write(&c, 1);
       },
       true},
  };
  // Every case starts again from a fresh copy of the good file, so damage never adds up across
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir_ / "bad.img").string();
    fs::copy_file(good, path, fs::copy_options::overwrite_existing);
    c.damage(path);
    if (c.header_ok) {
      EXPECT_NO_THROW(read_image_file_info(path));
    } else {
      EXPECT_THROW(read_image_file_info(path), std::runtime_error);
    }
    // std::exception is broad, so any failure of the full read passes, as long as no image comes
    // back.
    EXPECT_THROW(read_image_file(path), std::exception);
  }
}

// ---------------------------------------------------------------- sessions

// One run of the program against the state folder `root`.
struct ProgramRun {
  // Opens the state folder the way one program start would and hands the restored pages to a new
  // batch; `restored` keeps its counts after its pages move out.
  explicit ProgramRun(const fs::path& root) {
    SessionStore::Opened opened = SessionStore::open(root.string(), /*cache_bytes=*/1);
    error = opened.error;
    restored = std::move(opened.restored);
    store = opened.store;
    // When the open fails, store stays null, the batch has no store, and error holds the reason.
    if (store) batch->attach_store(store, std::move(restored.pages));
  }
  // Fails the test when the writer has not caught up within 20 seconds.
  void flush() { ASSERT_TRUE(store->flush(20s)); }
  // As the window ends: a saved or empty batch leaves nothing behind.
  void end() { batch->close_store(); }
  // Page names in batch order, for comparing whole batches at once.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < batch->size(); ++i) out.push_back(batch->page(i).name);
    return out;
  }
  // Loads the pixels from the page's stored image, from disk when they are not in memory.
  ImagePtr pixels(int position) const { return batch->page(position).image->load(); }

  // Each run has its own batch, so two runs in one test share nothing but the folder.
  std::shared_ptr<Batch> batch = std::make_shared<Batch>();
  std::shared_ptr<SessionStore> store;
  RestoredPages restored;
  std::string error;
};

// Only entries named "session-…" count; fs::directory_iterator throws when root does not exist.
std::vector<fs::path> sessions(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().rfind("session-", 0) == 0) out.push_back(e.path());
  return out;
}

using Session = TempDir;

// The edits build a history: b is rotated, its current state pushed to undo, then its contrast
// set; a's crop is undone, leaving one redo step; moving and renaming then make b first.
TEST_F(Session, ABatchComesBackAsItWas) {
  const ImagePtr a = noise_image(40, 30, PixelKind::RGB8, 1), b = noise_image(20, 50, PixelKind::Gray8, 2);
  std::uint64_t id_b = 0;
  {
    ProgramRun run(dir_);
    ASSERT_TRUE(run.store) << run.error;
    // The state folder and the session folder are both created with owner-only access.
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(run.store->folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    run.batch->append("first", a, 600);
    id_b = run.batch->append("second", b);
    run.batch->edit(1, rotate_cw(b));
    run.batch->push_undo(1);
    run.batch->set_contrast(1, 0.75);
    run.batch->edit(0, crop(a, {1, 1, 30, 20}));
    // The undo puts a back and keeps the crop as the one redo step.
    ASSERT_TRUE(run.batch->undo(0));  // one step to redo
    run.batch->move({1}, 0);
    run.batch->rename(0, "renamed ünïcode");
    run.flush();
    // Killed here: nothing else happens.
  }
  ProgramRun run(dir_);
  ASSERT_EQ(run.batch->size(), 2);
  EXPECT_EQ(run.restored.lost, 0);
  EXPECT_EQ(run.names(), (std::vector<std::string>{"renamed ünïcode", "first"}));
  const Page& second = run.batch->page(0);
  EXPECT_EQ(second.id, id_b);
  EXPECT_EQ(second.contrast, 0.75);
  // "second" was added without a resolution, so it comes back with ASSUMED_RESOLUTION; "first"
  // keeps its 600.
  EXPECT_EQ(second.resolution, ASSUMED_RESOLUTION);
  EXPECT_EQ(bytes_of(run.pixels(0)), bytes_of(rotate_cw(b)));
  // The two undo entries are b as scanned and the rotated state pushed by push_undo, whose
  // contrast was still 0.0.
  ASSERT_EQ(second.undo_stack.size(), 2u);
  EXPECT_EQ(bytes_of(second.undo_stack[0].image->load()), bytes_of(b));
  // The newest undo entry and the current image are one restored handle, not two copies of one
  // file.
  EXPECT_EQ(second.undo_stack[1].image, second.image) << "one image, one handle";
  EXPECT_EQ(second.undo_stack[1].contrast, 0.0);
  ASSERT_TRUE(second.thumbnail);
  EXPECT_NE(second.thumbnail->peek(), nullptr) << "thumbnails are in memory at once";

  const Page& first = run.batch->page(1);
  EXPECT_EQ(first.resolution, 600);
  EXPECT_EQ(bytes_of(run.pixels(1)), bytes_of(a));
  ASSERT_EQ(first.redo_stack.size(), 1u);
  EXPECT_EQ(bytes_of(first.redo_stack[0].image->load()), bytes_of(crop(a, {1, 1, 30, 20})));
  // Only what the index names is left in the folder, once the writer has
  // finished what the restore gave it (a write in progress has a .tmp file).
  run.flush();
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(run.store->folder())) files.insert(e.path().filename().string());
  // The four images are b, rotated b (current and undo), a and the crop held for redo, with one
  // thumbnail per page.
  EXPECT_EQ(files.size(), 2u + 4u + 2u) << "index, lock, 4 images, 2 thumbnails: " << [&] {
    std::string all;
    for (const std::string& f : files) all += f + " ";
    return all;
  }();
}

// Each case damages one part of a three-page folder and names the pages expected back, the pages
// lost and the undo depth left on page b.
TEST_F(Session, DamagedFoldersRestoreWhatIsReadable) {
  struct Case {
    const char* what;
    // Damages the folder of a batch of three pages (each with one undo step).
    std::function<void(const fs::path& folder, const std::vector<Page>& pages, SessionStore& store)> damage;
    std::vector<std::string> names;  // empty: pages from the image files
    int lost;
    std::size_t undo_of_b;
  } cases[] = {
      {"nothing", [](auto&, auto&, auto&) {}, {"a", "b", "c"}, 0, 1},
      {"a page's image missing",
       [](auto&, const std::vector<Page>& p, SessionStore& s) { fs::remove(s.image_path(p[1].image->id())); },
       {"a", "c"}, 1, 0},
      {"a page's image truncated",
       [](auto&, const std::vector<Page>& p, SessionStore& s) { fs::resize_file(s.image_path(p[2].image->id()), 40); },
       {"a", "b"}, 1, 1},
      {"an undo image missing: that step is gone",
       [](auto&, const std::vector<Page>& p, SessionStore& s) {
         fs::remove(s.image_path(p[1].undo_stack[0].image->id()));
       },
       {"a", "b", "c"}, 0, 0},
      {"a thumbnail missing: made again later",
       [](auto&, const std::vector<Page>& p, SessionStore& s) { fs::remove(s.image_path(p[0].thumbnail->id())); },
       {"a", "b", "c"}, 0, 1},
      {"one bad entry in the index",
       [](const fs::path& f, auto&, auto&) {
         std::ifstream in(f / "index.json");
         std::string text((std::istreambuf_iterator<char>(in)), {});
         const auto at = text.find("\"name\": \"c\"");
         ASSERT_NE(at, std::string::npos);
         // The 11 characters `"name": "c"` are replaced by exactly 11 others that make the name a
         // number, so only page c's entry turns bad.
         text.replace(at, 11, "\"name\": 17 ");
         std::ofstream(f / "index.json") << text;
       },
       {"a", "b"}, 1, 1},
      {"the index cut short", [](const fs::path& f, auto&, auto&) { fs::resize_file(f / "index.json", 30); }, {}, 0,
       0},
      {"the index missing", [](const fs::path& f, auto&, auto&) { fs::remove(f / "index.json"); }, {}, 0, 0},
      {"the index not an index", [](const fs::path& f, auto&, auto&) { std::ofstream(f / "index.json") << "[1, 2]"; },
       {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Each page adds two states, as scanned and rotated, so six images in all.
    std::vector<std::vector<std::uint8_t>> images;  // every state, oldest first
    {
      ProgramRun run(dir_);
      ASSERT_TRUE(run.store);
      for (const char* n : {"a", "b", "c"}) {
        // Seeding from the first character of the name gives each page different pixels.
        const ImagePtr scanned = noise_image(16, 12, PixelKind::RGB8, static_cast<std::uint32_t>(n[0]));
        run.batch->append(n, scanned);
        run.batch->edit(run.batch->size() - 1, rotate_ccw(scanned));
        images.push_back(bytes_of(scanned));
        images.push_back(bytes_of(rotate_ccw(scanned)));
      }
      run.flush();
      std::vector<Page> pages;
      for (int i = 0; i < 3; ++i) pages.push_back(run.batch->page(i));
      // The damage is done inside the first run's scope, and the run is never ended, as after a
      // kill.
      c.damage(run.store->folder(), pages, *run.store);
    }
    ProgramRun run(dir_);
    ASSERT_TRUE(run.store);
    EXPECT_EQ(run.restored.lost, c.lost);
    // from_images is expected exactly in the cases with no usable index, where the pages come from
    // the image files.
    EXPECT_EQ(run.restored.from_images, c.names.empty());
    if (c.names.empty()) {
      // Without an index every image comes back as a page, in the order it
      // was made; thumbnails do not.
      ASSERT_EQ(run.batch->size(), 6);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bytes_of(run.pixels(i)), images[static_cast<std::size_t>(i)]) << i;
        const std::string& name = run.batch->page(i).name;
        // A recovered page is named with at least 12 leading digits, in the order its image was
        // made.
        EXPECT_TRUE(name.size() >= 12 && name.find_first_not_of("0123456789") >= 12)
            << name << ": named by the time it was made";
      }
      // The first index of the new run names them; nothing else is left.
      run.flush();
      int files = 0;
      // Only .img files count; the six are the pages, and the old thumbnails are gone.
      for (const auto& e : fs::directory_iterator(run.store->folder())) files += e.path().extension() == ".img";
      EXPECT_EQ(files, 6) << "the six pages, the old thumbnails gone";
      continue;
    }
    EXPECT_EQ(run.names(), c.names);
    // b's position is looked up by the id now at position 1; with one page the id 0 is used, and
    // the check below is skipped when no page there is named "b".
    const int b = run.batch->position_of(run.batch->size() > 1 ? run.batch->page(1).id : 0);
    if (b >= 0 && run.batch->page(b).name == "b") {
      EXPECT_EQ(run.batch->page(b).undo_stack.size(), c.undo_of_b);
    }
    // Every page that came back must load its pixels without throwing.
    for (int i = 0; i < run.batch->size(); ++i) EXPECT_NO_THROW(run.pixels(i));
  }
}

TEST_F(Session, LinksAreNeverFollowedOutOfTheStateFolder) {
  // Somewhere else in the user's home: a folder with files, one of them a
  // whole session of an earlier run.
  const fs::path elsewhere = dir_ / "elsewhere";
  const fs::path root = dir_ / "state";
  {
    ProgramRun run(elsewhere);
    run.batch->append("theirs", noise_image(8, 8, PixelKind::RGB8));
    run.flush();
  }
  // A whole session folder of another state folder, which a link will point to.
  const fs::path target = sessions(elsewhere).front();
  std::ofstream(target / "notes.txt") << "keep me";
  std::set<fs::path> before;
  // All paths under "elsewhere" are recorded before anything is linked, to show later that none
  // was changed or removed.
  for (const auto& e : fs::recursive_directory_iterator(elsewhere)) before.insert(e.path());

  // An earlier run of ours with one page, whose image is then replaced by
  // a link to a file elsewhere.
  std::uint64_t linked_image = 0;
  {
    ProgramRun run(root);
    run.batch->append("a", noise_image(8, 8, PixelKind::RGB8, 1));
    run.batch->append("b", noise_image(8, 8, PixelKind::RGB8, 2));
    run.flush();
    linked_image = run.batch->page(1).image->id();
  }
  const fs::path ours = sessions(root).front();
  const fs::path outside_image = elsewhere / "precious.img";
  // Page b's image moves outside, and its file name in our session becomes a link to it.
  fs::copy_file(ours / (std::to_string(linked_image) + ".img"), outside_image);
  fs::remove(ours / (std::to_string(linked_image) + ".img"));
  // A folder link named like a session, and a ".tmp" link, test both the search for sessions and
  // the cleanup of unfinished writes.
  fs::create_directory_symlink(target, root / "session-link");
  fs::create_symlink(outside_image, ours / (std::to_string(linked_image) + ".img"));
  fs::create_symlink(elsewhere / "notes.txt", ours / "123.img.tmp");
  // The moved image is added to the snapshot, as it was created after it.
  before.insert(outside_image);

  {
    ProgramRun run(root);
    ASSERT_TRUE(run.store);
    // The linked folder is not taken as a session, though its name starts with "session-".
    EXPECT_EQ(run.store->folder(), ours.string()) << "the link is no session of ours";
    EXPECT_EQ(run.names(), std::vector<std::string>{"a"}) << "a linked image is no image";
    // Page b is counted as lost, because its image file is a link.
    EXPECT_EQ(run.restored.lost, 1);
    run.batch->mark_saved(run.batch->revision());
    run.end();  // saved: the session folder goes
  }
  // Two more starts each find the links again; neither brings a page back or changes a link.
  for (int start = 0; start < 2; ++start) {
    ProgramRun run(root);  // finds the link again and leaves it alone
    EXPECT_EQ(run.batch->size(), 0);
    run.end();
  }
  EXPECT_TRUE(fs::is_symlink(root / "session-link"));
  EXPECT_TRUE(fs::is_symlink(ours / (std::to_string(linked_image) + ".img")));
  std::set<fs::path> after;
  for (const auto& e : fs::recursive_directory_iterator(elsewhere)) after.insert(e.path());
  // Nothing under "elsewhere" was created, removed or followed into.
  EXPECT_EQ(after, before) << "nothing outside the state folder was touched";
  std::ifstream notes(target / "notes.txt");
  std::string text;
  std::getline(notes, text);
  EXPECT_EQ(text, "keep me");

  // A state folder that is itself a link is refused: memory only.
  const fs::path linked_root = dir_ / "linked-state";
  fs::create_directory_symlink(elsewhere, linked_root);
  ProgramRun refused(linked_root);
  EXPECT_FALSE(refused.store);
  EXPECT_FALSE(refused.error.empty());
}

// Runs only as root, which can give a session folder to other user and group ids; the next run
// must start its own session and leave that folder intact.
TEST_F(Session, AFolderOfSomeoneElseIsNeverAdopted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  {
    ProgramRun run(dir_);
    run.batch->append("p", noise_image(8, 8, PixelKind::RGB8));
    run.flush();
  }
  const fs::path theirs = sessions(dir_).front();
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  ProgramRun run(dir_);
  ASSERT_TRUE(run.store);
  EXPECT_EQ(run.batch->size(), 0);
  EXPECT_NE(run.store->folder(), theirs.string());
  run.end();
  EXPECT_TRUE(fs::exists(theirs / "index.json"));
}

// The first run's lock file is removed while it still runs, and a second run must still choose a
// new folder.
TEST_F(Session, ADeletedLockFileDoesNotLetASecondProgramIn) {
  ProgramRun first(dir_);
  first.batch->append("first's page", noise_image(8, 8, PixelKind::RGB8));
  first.flush();
  ASSERT_TRUE(fs::remove(fs::path(first.store->folder()) / "lock"));
  ProgramRun second(dir_);
  ASSERT_TRUE(second.store);
  EXPECT_NE(second.store->folder(), first.store->folder());
  EXPECT_EQ(second.batch->size(), 0);
  // The first goes on as before and its pages come back after it ends.
  first.batch->append("newest", noise_image(8, 8, PixelKind::RGB8, 2));
  first.end();
  second.end();
  ProgramRun third(dir_);
  // The second run ended empty, so its folder went; the third restores the first run's two pages
  // in order.
  EXPECT_EQ(third.names(), (std::vector<std::string>{"first's page", "newest"}));
}

// Two damaged-session folders differ only in age; the one 31 days old is removed at the next open,
// and the newer one keeps its files.
TEST_F(Session, OldFoldersPutAsideAreRemovedAfterAMonth) {
  for (const char* name : {"damaged-session-old", "damaged-session-new"}) {
    fs::create_directory(dir_ / name);
    std::ofstream(dir_ / name / "index.json") << "{";
    std::ofstream(dir_ / name / "17.img") << "x";
  }
  const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 31);
  const timespec times[2] = {{std::chrono::system_clock::to_time_t(old), 0},
                             {std::chrono::system_clock::to_time_t(old), 0}};
  // Only the old folder's own time is moved back; its files keep theirs.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "damaged-session-old").c_str(), times, 0), 0);
  ProgramRun run(dir_);
  EXPECT_FALSE(fs::exists(dir_ / "damaged-session-old"));
  EXPECT_TRUE(fs::exists(dir_ / "damaged-session-new" / "17.img"));
}

// Three killed runs, with different seeds so their pages differ, are moved into one state folder
// to see which is restored and how the others are offered.
TEST_F(Session, OtherUnsavedSessionsAreOfferedBroughtInOrDiscarded) {
  // Three killed programs, each with pages of its own (each made on a
  // state folder of its own, then moved here).
  int runs = 0;
  auto killed_run = [&](std::initializer_list<const char*> names, std::uint32_t seed) {
    const fs::path own = dir_ / ("run" + std::to_string(++runs));
    std::string name;
    {
      ProgramRun run(own);
      for (const char* n : names) run.batch->append(n, noise_image(8, 8, PixelKind::RGB8, seed++));
      run.flush();
      name = run.store->name();
    }
    fs::rename(own / name, dir_ / name);
    fs::remove_all(own);
    return name;
  };
  const std::string oldest = killed_run({"o1"}, 1);
  const std::string middle = killed_run({"m1", "m2"}, 10);
  const std::string newest = killed_run({"n1"}, 20);
  const auto past = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(2));
  for (auto [name, hours] : {std::pair{oldest, 2}, std::pair{middle, 1}}) {
    // For `hours` 2 the index time is `past`, two hours ago; for 1 it is past + 3600, one hour
    // ago; newest keeps the present time.
    const timespec t[2] = {{past + 3600 * (2 - hours), 0}, {past + 3600 * (2 - hours), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name / "index.json").c_str(), t, 0), 0);
  }
  SessionStore::Opened opened = SessionStore::open(dir_.string(), 1);
  ASSERT_TRUE(opened.store);
  // The session with the newest index is restored; the others are listed newest first, with their
  // page counts and index times.
  EXPECT_EQ(opened.store->name(), newest);
  ASSERT_EQ(opened.others.size(), 2u);
  EXPECT_EQ(opened.others[0].name, middle);
  EXPECT_EQ(opened.others[0].pages, 2);
  EXPECT_EQ(opened.others[1].name, oldest);
  EXPECT_EQ(opened.others[1].pages, 1);
  EXPECT_EQ(opened.others[0].modified, past + 3600);

  auto batch = std::make_shared<Batch>();
  batch->attach_store(opened.store, std::move(opened.restored.pages));
  // adopt_other returns the other session's pages for this batch; drop_other then removes that
  // folder, so both are needed to bring a batch back.
  RestoredPages more = opened.store->adopt_other(middle);
  ASSERT_EQ(more.pages.size(), 2u);
  batch->append_restored(std::move(more.pages));
  opened.store->drop_other(middle);
  opened.store->drop_other(oldest);  // discarded
  ASSERT_TRUE(opened.store->flush(20s));
  // After the flush only the restored session's folder is left.
  EXPECT_EQ(sessions(dir_).size(), 1u);
  batch->close_store();
  ProgramRun again(dir_);
  // Pages brought back follow the batch's own pages, in their own order.
  EXPECT_EQ(again.names(), (std::vector<std::string>{"n1", "m1", "m2"}));
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(again.pixels(i));
}

// While the first run holds its folder, a second run opens an empty session of its own; ending it
// empty removes that folder.
TEST_F(Session, ASecondProgramStartsItsOwnSessionAndLeavesTheFirstAlone) {
  ProgramRun first(dir_);
  first.batch->append("mine", noise_image(8, 8, PixelKind::RGB8));
  first.flush();
  ProgramRun second(dir_);
  ASSERT_TRUE(second.store);
  EXPECT_EQ(second.batch->size(), 0);
  EXPECT_NE(second.store->folder(), first.store->folder());
  second.end();  // empty: its folder goes
  EXPECT_EQ(sessions(dir_).size(), 1u);
  first.batch->append("more", noise_image(8, 8, PixelKind::RGB8));
  first.end();
  ProgramRun third(dir_);
  // The first run's pages, including the page added after the second started, come back together
  // in order.
  EXPECT_EQ(third.names(), (std::vector<std::string>{"mine", "more"}));
}

// Marking the batch saved at its revision makes the index record nothing to bring back, and the
// next start opens an empty session.
TEST_F(Session, ASavedBatchLeavesNothingToRestore) {
  {
    ProgramRun run(dir_);
    run.batch->append("p", noise_image(8, 8, PixelKind::RGB8));
    run.batch->mark_saved(run.batch->revision());
    run.flush();
    // Killed after the save: the index says there is nothing to bring back.
  }
  ProgramRun run(dir_);
  EXPECT_EQ(run.batch->size(), 0);
  EXPECT_EQ(sessions(dir_).size(), 1u) << "only the new session";
  run.batch->append("q", noise_image(8, 8, PixelKind::RGB8));
  run.batch->mark_saved(run.batch->revision());
  run.end();
  // A saved batch at its end removes its session folder, so none is left.
  EXPECT_TRUE(sessions(dir_).empty()) << "a saved batch leaves no folder at its end";
}

TEST_F(Session, RecognisedWordsComeBackWithTheirPageAndGoWithIt) {
  // Builds recognised words for a page `width` wide with two words, one of them non-ASCII, and
  // fractional baselines and sizes that the round trip must keep.
  auto words = [](const char* text, int width) {
    auto t = std::make_shared<PageText>();
    t->width = width;
    t->height = 30;
    t->upright_turn = 270;
    t->words.push_back({text, Box{1, 2, 11, 12}, {1, 11.5}, {11, 11.25}, 8.75});
    t->words.push_back({"Grüße", Box{12, 2, 30, 12}, {12, 11.25}, {30, 11}, 8.75});
    return PageTextPtr(t);
  };
  // Counts the words files (.txt) in a session folder.
  auto text_files = [](const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".txt";
    return n;
  };
  {
    ProgramRun run(dir_);
    run.batch->append("a", noise_image(40, 30, PixelKind::RGB8, 1), 150);
    run.batch->append("b", noise_image(40, 30, PixelKind::RGB8, 2));
    run.batch->mark_saved(run.batch->revision());
    for (int i = 0; i < 2; ++i) {
      const Page& p = run.batch->page(i);
      // Words are recorded for the page's current image id at contrast 0.0 and the page's
      // resolution.
      ASSERT_TRUE(run.batch->set_text(p.id, {0, p.image->id(), 0.0, p.resolution, "deu", words("Rechnung", 40)}));
    }
    EXPECT_TRUE(run.batch->is_saved()) << "words are no change of the batch";
    // With contrast 0.5 on b, its words no longer match the page, so only a's words file stays
    // after the flush.
    run.batch->set_contrast(1, 0.5);  // b's words no longer fit its page
    run.flush();
    EXPECT_EQ(text_files(run.store->folder()), 1);
  }
  std::string a_text;
  {
    ProgramRun run(dir_);
    ASSERT_EQ(run.batch->size(), 2);
    const KeptTextPtr& kept = run.batch->page(0).text;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->image, run.batch->page(0).image->id());
    EXPECT_EQ(kept->resolution, 150);
    EXPECT_EQ(kept->language, "deu");
    ASSERT_EQ(kept->words->words.size(), 2u);
    EXPECT_EQ(kept->words->width, 40);
    EXPECT_EQ(kept->words->words[1].text, "Grüße");
    EXPECT_EQ(kept->words->words[0].box, (Box{1, 2, 11, 12}));
    EXPECT_EQ(kept->words->words[0].base_start, (TextPoint{1, 11.5}));
    EXPECT_EQ(kept->words->words[1].base_end, (TextPoint{30, 11}));
    EXPECT_EQ(kept->words->words[0].size, 8.75);
    EXPECT_EQ(kept->words->upright_turn, 270);
    EXPECT_FALSE(run.batch->page(1).text);
    // The path is taken before the run is left, so the words file can be torn after it.
    a_text = run.store->text_path(kept->id);
    // Killed here; the next start finds the words file torn.
  }
  // Cutting the words file to 10 bytes costs page a only its words; the page itself is not lost.
  fs::resize_file(a_text, 10);
  ProgramRun run(dir_);
  ASSERT_EQ(run.batch->size(), 2) << "a page without its words is still a page";
  EXPECT_EQ(run.restored.lost, 0);
  EXPECT_FALSE(run.batch->page(0).text);
  run.flush();
  // After the flush no index names the torn file, so it is removed.
  EXPECT_EQ(text_files(run.store->folder()), 0) << "no index names it any more";
  const Page& a = run.batch->page(0);
  ASSERT_TRUE(run.batch->set_text(a.id, {0, a.image->id(), 0.0, a.resolution, "eng", words("Again", 40)}));
  run.flush();
  EXPECT_EQ(text_files(run.store->folder()), 1);
  // An edit gives the page a new image, so its words are dropped and their file removed at the
  // next flush.
  run.batch->edit(0, rotate_cw(run.pixels(0)));
  run.flush();
  EXPECT_EQ(text_files(run.store->folder()), 0) << "an edit drops the words, on disk too";
}

TEST_F(Session, FilesGoOnceNoIndexNamesThem) {
  ProgramRun run(dir_);
  run.batch->append("p", noise_image(8, 8, PixelKind::RGB8));
  run.batch->edit(0, rotate_cw(run.batch->image(0)));
  run.flush();
  const auto count = [&] {
    return std::distance(fs::directory_iterator(run.store->folder()), fs::directory_iterator());
  };
  // The unrotated image stays for undo; only the newest of the two thumbnails is kept.
  EXPECT_EQ(count(), 2 + 2 + 1);  // index, lock, two images, the newest thumbnail
  run.batch->remove({0});
  run.flush();
  // Removing the page leaves only the index and the lock.
  EXPECT_EQ(count(), 2);
}

TEST_F(Session, AFullDiskKeepsPagesInMemoryAndWritingResumes) {
  ProgramRun run(dir_);
  std::vector<StoreEvent::Kind> events;
  std::mutex mutex;
  // The event callback may run on another thread than the test, so the list is guarded by a mutex.
  run.store->set_on_event([&](const StoreEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e.kind);
  });
  inject_store_write_error_for_testing(ENOSPC);
  const ImagePtr image = noise_image(30, 30, PixelKind::RGB8);
  run.batch->append("p", image);
  const auto heard = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  };
  // Waits up to 2000 × 10 ms = 20 s for the first event, since the write fails asynchronously.
  for (int i = 0; i < 2000 && heard() == 0; ++i) std::this_thread::sleep_for(10ms);
  // The flush gives up after 100 ms, because the page cannot reach the disk.
  EXPECT_FALSE(run.store->flush(100ms));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<StoreEvent::Kind>{StoreEvent::DiskFull}));
  }
  // The page's image is still the same object in memory while it cannot be written.
  EXPECT_EQ(run.batch->image(0), image) << "nothing lost meanwhile";
  EXPECT_FALSE(run.batch->page(0).image->is_written());
  inject_store_write_error_for_testing(0);
  // With the error cleared the writer catches up, and a Kept event follows the DiskFull.
  ASSERT_TRUE(run.store->flush(20s));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<StoreEvent::Kind>{StoreEvent::DiskFull, StoreEvent::Kept}));
  }
  EXPECT_TRUE(run.batch->page(0).image->is_written());
  run.end();
  ProgramRun again(dir_);
  ASSERT_EQ(again.batch->size(), 1);
  EXPECT_EQ(bytes_of(again.pixels(0)), bytes_of(image));
}

// An unusable state folder leaves no store and an error text; root is not stopped by permissions,
// so a file in the path is used there.
TEST_F(Session, AnUnwritableStateFolderMeansMemoryOnly) {
  if (geteuid() == 0) {
    // Root writes everywhere: a file where the folder should be does it.
    std::ofstream(dir_ / "blocked") << "x";
    ProgramRun run(dir_ / "blocked" / "paperloom");
    EXPECT_FALSE(run.store);
    EXPECT_FALSE(run.error.empty());
    return;
  }
  // Without write permission on dir_, the folder "paperloom" cannot be created.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  ProgramRun run(dir_ / "paperloom");
  EXPECT_FALSE(run.store);
  EXPECT_FALSE(run.error.empty());
}

TEST(SessionIndexFile, PagesKeptWithoutAResolutionComeBackAt300Dpi) {
  // Index entries with no resolution or resolution 0 come back at ASSUMED_RESOLUTION; a words
  // entry with a string as its file drops the words but not the page.
  const std::string text = R"({"format": 1, "saved": false, "pages": [
    {"id": 1, "name": "old", "current": {"image": 11, "contrast": 0.0}},
    {"id": 2, "name": "odd", "resolution": 0, "current": {"image": 12}},
    {"id": 3, "name": "new", "resolution": 1200, "current": {"image": 13},
     "text": {"file": 14, "image": 13, "contrast": 0.0, "resolution": 1200, "language": "eng"}},
    {"id": 4, "name": "torn words", "current": {"image": 15}, "text": {"file": "x"}}]})";
  const ParsedIndex parsed = index_from_json(text);
  ASSERT_EQ(parsed.index.pages.size(), 4u);
  EXPECT_EQ(parsed.bad_pages, 0);
  EXPECT_EQ(parsed.index.pages[0].resolution, ASSUMED_RESOLUTION);
  EXPECT_EQ(parsed.index.pages[1].resolution, ASSUMED_RESOLUTION);
  EXPECT_EQ(parsed.index.pages[2].resolution, 1200);
  ASSERT_TRUE(parsed.index.pages[2].text);
  EXPECT_EQ(parsed.index.pages[2].text->file, 14u);
  EXPECT_FALSE(parsed.index.pages[3].text) << "a bad words entry costs the words only";
  // Only the words file of the valid entry counts as referenced.
  EXPECT_EQ(referenced_texts(parsed.index), (std::set<std::uint64_t>{14}));
  // Written and read again, nothing changes.
  const ParsedIndex again = index_from_json(index_to_json(parsed.index));
  // The language survives index_to_json and index_from_json, and the assumed resolution stays
  // after the round trip.
  EXPECT_EQ(again.index.pages[2].text->language, "eng");
  EXPECT_EQ(again.index.pages[1].resolution, ASSUMED_RESOLUTION);
}

// Document starts on pages 0, 2 and 3 make three documents: pages a–b, c and d.
TEST_F(Session, DocumentsComeBackWithTheirSeparatorText) {
  {
    ProgramRun run(dir_);
    ASSERT_TRUE(run.store) << run.error;
    for (const char* name : {"a", "b", "c", "d"}) run.batch->append(name, noise_image(8, 8, PixelKind::Gray8, 3));
    run.batch->set_document_start(0, "Invoice 7");
    // A separator text that looks like a relative path is kept as it is.
    run.batch->set_document_start(2, "../x");
    run.batch->set_document_start(3, "");
    run.flush();
  }
  ProgramRun run(dir_);
  ASSERT_EQ(run.batch->size(), 4);
  EXPECT_EQ(run.batch->document_count(), 3);
  // Documents are counted from 1 here: document 1 starts at page 0 and keeps "Invoice 7".
  EXPECT_EQ(run.batch->document_barcode(1), "Invoice 7");
  EXPECT_EQ(run.batch->document_barcode(2), "../x");
  EXPECT_TRUE(run.batch->starts_document(3));
  // An empty separator text still starts a document.
  EXPECT_EQ(run.batch->document_barcode(3), "");
}

TEST(SessionIndexFile, DocumentMarksAreOptionalAndReadLeniently) {
  // Pages with no mark, an empty mark, a mark that is a number, and a barcode that is a number.
  const std::string text = R"({"format": 1, "pages": [
    {"id": 1, "name": "older version", "current": {"image": 11}},
    {"id": 2, "name": "marked", "current": {"image": 12}, "document": {"barcode": "INV-1"}},
    {"id": 3, "name": "no text", "current": {"image": 13}, "document": {}},
    {"id": 4, "name": "odd mark", "current": {"image": 14}, "document": 5},
    {"id": 5, "name": "odd text", "current": {"image": 15}, "document": {"barcode": 7}}]})";
  const ParsedIndex parsed = index_from_json(text);
  ASSERT_EQ(parsed.index.pages.size(), 5u);
  EXPECT_EQ(parsed.bad_pages, 0);
  const auto& pages = parsed.index.pages;
  EXPECT_FALSE(pages[0].starts_document);
  // A barcode string is kept; an empty object or a non-string barcode gives a start with no
  // barcode.
  EXPECT_EQ(pages[1].starts_document, DocumentStart{"INV-1"});
  EXPECT_EQ(pages[2].starts_document, DocumentStart{});
  // A mark that is not an object drops only the split, never the page.
  EXPECT_FALSE(pages[3].starts_document) << "a mark that is not one costs the split only";
  EXPECT_EQ(pages[4].starts_document, DocumentStart{});
  const ParsedIndex again = index_from_json(index_to_json(parsed.index));
  EXPECT_EQ(again.index.pages[1].starts_document, DocumentStart{"INV-1"});
  // A page with no mark still has none after the round trip.
  EXPECT_FALSE(again.index.pages[0].starts_document);
}

// An index written by something other than this program: every case comes
// back without an abort, a wrapped id or one page that is two.
TEST_F(Session, AHostileIndexIsReadWithinBounds) {
  // Wider than any thumbnail.
  const ImagePtr model = noise_image(600, 10, PixelKind::RGB8, 7);
  using Index = std::function<std::string(const std::string& image, const std::string& thumbnail)>;
  // Builds an index whose pages array holds `n` copies of one page entry.
  auto pages = [](int n, const std::string& page) {
    std::string out = R"({"format": 1, "saved": false, "pages": [)";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + page;
    return out + "]}";
  };
  // A page entry with id 5 naming the given image and thumbnail ids.
  auto plain = [](const std::string& img, const std::string& thumb) {
    return R"({"id": 5, "name": "p", "current": {"image": )" + img + R"(}, "thumbnail": )" + thumb + "}";
  };
  // An index with no readable page at all gives way to the image files.
  struct Case {
    const char* what;
    Index index;
    std::size_t pages;
    int lost;
    int beyond_limit = 0;
  } cases[] = {
      {"a huge page count naming one image and one thumbnail",
       [&](auto& i, auto& t) { return pages(static_cast<int>(kMaxPages) + 2000, plain(i, t)); }, kMaxPages, 0, 2000},
      {"duplicate page ids", [&](auto& i, auto& t) { return pages(3, plain(i, t)); }, 3, 0},
      {"numbers as strings",
       [&](auto& i, auto& t) {
         return pages(1, R"({"id": "5", "name": "p", "resolution": "300", "version": "2", "current": {"image": ")" + i +
                             R"(", "contrast": "0.5"}, "thumbnail": ")" + t + "\"}");
       },
       1, 0},
      {"the largest page id",
       [&](auto& i, auto&) { return pages(1, R"({"id": 18446744073709551615, "name": "p", "current": {"image": )" + i + "}}"); },
       1, 0},
      {"an image id beyond every id we make",
       [&](auto&, auto&) { return pages(1, R"({"id": 5, "name": "p", "current": {"image": 18446744073709551615}})"); },
       1, 0},
      {"negative and fractional ids",
       [&](auto&, auto&) { return pages(1, R"({"id": -5, "name": "p", "current": {"image": 3.5}})"); }, 1, 0},
      {"a thumbnail that is a whole page", [&](auto& i, auto&) { return pages(2, plain(i, i)); }, 2, 0},
      {"a history of the wrong type",
       [&](auto& i, auto&) { return pages(1, R"({"id": 5, "name": "p", "current": {"image": )" + i + R"(}, "undo": 3})"); },
       1, 0},
      {"pages that are not objects", [&](auto&, auto&) { return pages(2, "[[[[7]]]]"); }, 1, 0},
      {"a nonsense resolution",
       [&](auto& i, auto&) {
         return pages(1, R"({"id": 5, "name": "p", "resolution": "1e999", "current": {"image": )" + i + "}}");
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string img, thumb;
    fs::path folder;
    {
      ProgramRun run(dir_);
      run.batch->append("model", model);
      run.flush();
      img = std::to_string(run.batch->page(0).image->id());
      thumb = std::to_string(run.batch->page(0).thumbnail->id());
      folder = run.store->folder();
    }
    // The index is overwritten after the first run ends, so the next start reads only the crafted
    // text.
    std::ofstream(folder / "index.json", std::ios::trunc) << c.index(img, thumb);

    ProgramRun run(dir_);
    ASSERT_TRUE(run.store);
    EXPECT_EQ(static_cast<std::size_t>(run.batch->size()), c.pages);
    EXPECT_EQ(run.restored.lost, c.lost);
    EXPECT_EQ(run.restored.beyond_limit, c.beyond_limit);
    std::set<PageId> ids;
    std::set<const StoredImage*> thumbnails;
    // Whatever the index said, each page must have an id in 1..kMaxBatchId and a positive
    // resolution.
    for (int i = 0; i < run.batch->size(); ++i) {
      const Page& p = run.batch->page(i);
      ids.insert(p.id);
      EXPECT_GT(p.id, 0u);
      EXPECT_LE(p.id, kMaxBatchId);
      EXPECT_GT(p.resolution, 0);
      if (p.thumbnail) thumbnails.insert(p.thumbnail.get());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(run.batch->size())) << "every page has an id of its own";
    // Pages naming one thumbnail id share one thumbnail object at most.
    EXPECT_LE(thumbnails.size(), 1u) << "one thumbnail read, shared by the pages naming it";
    // The next id handed out after restoring the largest ids must be nonzero and below
    // kMaxBatchId.
    const std::uint64_t next = new_batch_id();
    EXPECT_GT(next, 0u) << "no wrap";
    EXPECT_LT(next, kMaxBatchId);
    const std::string what = c.what;
    if (what == "numbers as strings") {
      // Numbers written as strings are read as numbers, the thumbnail included.
      EXPECT_EQ(run.batch->page(0).resolution, 300);
      EXPECT_EQ(run.batch->page(0).contrast, 0.5);
      EXPECT_EQ(run.batch->page(0).version, 2u);
      EXPECT_TRUE(run.batch->page(0).thumbnail);
    }
    if (what == "a thumbnail that is a whole page") {
      // A thumbnail id that is also a page's image is not used as a thumbnail.
      EXPECT_FALSE(run.batch->page(0).thumbnail) << "made again";
    }
    if (what == "duplicate page ids") {
      // An edit of the third page changes that page and no other.
      run.batch->edit(2, rotate_cw(model));
      EXPECT_EQ(bytes_of(run.pixels(2)), bytes_of(rotate_cw(model)));
      EXPECT_EQ(bytes_of(run.pixels(0)), bytes_of(model));
      EXPECT_EQ(bytes_of(run.pixels(1)), bytes_of(model));
    }
  }
}

TEST(SessionRoot, FollowsXdgStateHome) {
  // The variable is saved so the test leaves the environment as it found it.
  const char* old = getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(session_root(), "/somewhere/state/paperloom");
  // A relative XDG_STATE_HOME is ignored, and the folder falls back to .local/state under HOME.
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(session_root(), std::string(getenv("HOME")) + "/.local/state/paperloom");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(session_root(), std::string(getenv("HOME")) + "/.local/state/paperloom");
  // Set again only when it was set before; otherwise the unsetenv above leaves it unset.
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace scanner
