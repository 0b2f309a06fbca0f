// The batch model on its own: order, history, versions, moves, what its
// observers hear, and pixels read back from disk before a callback runs.
#include "scanner/document/batch.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scanner/image/ops.h"
#include "scanner/image/thumbnail.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::noise_image;

// A flat Gray8 image, 8 x 6 unless sizes are given, so pages built from different values hold
// different pixels.
ImagePtr grey(std::uint8_t value, int w = 8, int h = 6) { return Image::filled(w, h, PixelKind::Gray8, &value); }

// Records every notification as text: "items 1 -0 +2", "page 3".
struct Recorder {
  explicit Recorder(Batch& batch) {
    Batch::Observer o;
    // The arguments are a position, the count removed there and the count added. A move that
    // rewrites positions 1 to 3 reads "items 1 -3 +3".
    o.items_changed = [this](int p, int r, int a) {
      log.push_back("items " + std::to_string(p) + " -" + std::to_string(r) + " +" + std::to_string(a));
    };
    o.page_changed = [this](int p) { log.push_back("page " + std::to_string(p)); };
    // The lambdas capture this, so each test keeps the Recorder alive for as long as it changes
    // the batch.
    batch.observe(std::move(o));
  }
  // take returns what was heard since the last take and empties the log, so each check sees only
  // the calls made after the previous one.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};

std::vector<std::string> names(const Batch& batch) {
  std::vector<std::string> out;
  for (int i = 0; i < batch.size(); ++i) out.push_back(batch.page(i).name);
  return out;
}

std::shared_ptr<Batch> batch_of(std::initializer_list<const char*> names) {
  auto batch = std::make_shared<Batch>();
  std::uint8_t v = 10;
  // v is raised before each append, so the pages get grey 20, 30, 40 and so on.
  for (const char* n : names) batch->append(n, grey(v += 10));
  return batch;
}

TEST(Batch, AppendGivesStableIdsThumbnailsAndTheResolution) {
  Batch batch;
  Recorder rec(batch);
  const ImagePtr image = noise_image(300, 200, PixelKind::RGB8);
  // append returns the new page's id. The third argument sets the page's resolution; without it,
  // the page gets ASSUMED_RESOLUTION.
  const PageId a = batch.append("a", image, 600);
  const PageId b = batch.append("b", grey(1));
  EXPECT_NE(a, b);
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"items 0 -0 +1", "items 1 -0 +1"}));
  EXPECT_EQ(batch.position_of(b), 1);
  EXPECT_EQ(batch.image(0), image);
  EXPECT_EQ(batch.page(0).resolution, 600);
  EXPECT_EQ(batch.page(1).resolution, ASSUMED_RESOLUTION);
  ASSERT_TRUE(batch.page(0).thumbnail);
  EXPECT_EQ(batch.page(0).thumbnail->width(), THUMBNAIL_WIDTH);
  // The 300 x 200 source scaled to THUMBNAIL_WIDTH gives a thumbnail 60 high.
  EXPECT_EQ(batch.page(0).thumbnail->height(), 60);
  // An id that no page has yields -1.
  EXPECT_EQ(batch.position_of(12345), -1);
}

TEST(Batch, ThumbnailsFollowTheImageAndTheRestingContrast) {
  auto batch = std::make_shared<Batch>();
  Recorder rec(*batch);
  batch->append("a", noise_image(60, 30, PixelKind::Gray8));
  rec.take();
  // rotate_cw turns the 60 x 30 page into 30 x 60, and the thumbnail is rebuilt within the same
  // single notification.
  batch->edit(0, rotate_cw(batch->image(0)));
  // One notification carries the change and its new picture.
  EXPECT_EQ(rec.take(), std::vector<std::string>{"page 0"});
  // In this test the thumbnail widths equal the page widths: 30 here, 60 after the undo, 20 for
  // the restored page.
  EXPECT_EQ(batch->page(0).thumbnail->width(), 30);
  EXPECT_EQ(batch->page(0).thumbnail->height(), 60);
  batch->undo(0);
  EXPECT_EQ(batch->page(0).thumbnail->width(), 60);

  // The slider's steps leave the picture; the resting value gets one.
  const StoredImagePtr before = batch->page(0).thumbnail;
  // Each slider step keeps the old thumbnail object, as the pointer check shows. Only
  // contrast_settled replaces it.
  batch->set_contrast(0, 1.5);
  batch->set_contrast(0, 2.0);
  EXPECT_EQ(batch->page(0).thumbnail, before);
  batch->contrast_settled(0);
  ASSERT_NE(batch->page(0).thumbnail, before);
  const ImagePtr shown = batch->page(0).thumbnail->peek();
  // The expected picture is the display image at contrast 2.0 scaled to THUMBNAIL_WIDTH, compared
  // byte for byte.
  const ImagePtr expected = thumbnail_image(display_image(batch->image(0), 2.0), THUMBNAIL_WIDTH);
  ASSERT_EQ(shown->size_bytes(), expected->size_bytes());
  EXPECT_EQ(std::memcmp(shown->data(), expected->data(), expected->size_bytes()), 0);
  // Making it is bookkeeping, not a change: a saved batch stays saved.
  batch->mark_saved(batch->revision());
  batch->contrast_settled(0);
  EXPECT_TRUE(batch->is_saved());

  // A restored page without its picture gets one.
  Page restored("r", StoredImage::in_memory(grey(90, 20, 10)));
  batch->append_restored({restored});
  ASSERT_TRUE(batch->page(1).thumbnail);
  EXPECT_EQ(batch->page(1).thumbnail->width(), 20);
}

TEST(Batch, EditsUndoAndRedoWithVersionsAndRecognisedWords) {
  auto batch = batch_of({"a", "b"});
  Recorder rec(*batch);
  const ImagePtr first = batch->image(1);
  const PageId id = batch->page(1).id;
  const std::uint64_t v0 = batch->page(1).version;
  // Words found on the page as it is now.
  auto words_on = [&](int position, const char* word) {
    auto text = std::make_shared<PageText>();
    text->words.push_back({word, {}, {}});
    return KeptText{0, batch->page(position).image->id(), batch->page(position).contrast, 300, "eng", text};
  };
  ASSERT_TRUE(batch->set_text(id, words_on(1, "hello")));
  // Built before the edit, so these words name the image that the rotation replaces.
  const KeptText stale = words_on(1, "stale");

  const ImagePtr turned = rotate_cw(first);
  // edit pushes the previous state onto undo_stack, raises version and drops the recognised words.
  batch->edit(1, turned);
  EXPECT_EQ(batch->image(1), turned);
  EXPECT_EQ(batch->page(1).undo_stack.size(), 1u);
  EXPECT_GT(batch->page(1).version, v0);
  EXPECT_FALSE(batch->page(1).text) << "words of the old image are dropped";
  EXPECT_FALSE(batch->set_text(id, stale));
  ASSERT_TRUE(batch->set_text(id, words_on(1, "fresh")));
  EXPECT_EQ(batch->page(1).text->words->words.at(0).text, "fresh");

  batch->rename(1, "renamed");
  EXPECT_TRUE(batch->page(1).text) << "a new name keeps them";
  batch->set_contrast(1, 1.5);
  EXPECT_FALSE(batch->page(1).text) << "a new contrast drops them";
  // undo brings back the image and the contrast together: the 1.5 set after the rotation returns
  // to 0.0. The name is not part of the undo step, so it stays "renamed".
  EXPECT_TRUE(batch->undo(1));  // the rotation; the contrast was no step of its own
  EXPECT_EQ(batch->image(1), first);
  EXPECT_EQ(batch->page(1).contrast, 0.0);
  EXPECT_EQ(batch->page(1).name, "renamed");
  EXPECT_FALSE(batch->undo(1));
  // redo restores both the rotation and the 1.5 contrast.
  EXPECT_TRUE(batch->redo(1));
  EXPECT_EQ(batch->image(1), turned);
  EXPECT_EQ(batch->page(1).contrast, 1.5);
  EXPECT_EQ(batch->page(0).undo_stack.size(), 0u);
  // Five notifications: edit, rename, set_contrast, undo and redo. The set_text calls and the
  // refused undo add none.
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"page 1", "page 1", "page 1", "page 1", "page 1"}));

  // An edit that changes nothing is still one step, on the same kept image.
  const StoredImagePtr kept = batch->page(1).image;
  // Even an edit with the image the page already shows is recorded as a step. The same stored
  // image object then serves as the current image and as the top of the stack.
  batch->edit(1, turned);
  EXPECT_EQ(batch->page(1).image, kept);
  EXPECT_EQ(batch->page(1).undo_stack.back().image, kept);
  // Out of range: nothing happens.
  batch->edit(7, turned);
  EXPECT_FALSE(batch->undo(-1));
  batch->rename(5, "x");
}

TEST(Batch, MovesKeepTheOrderOfTheMovedPages) {
  // to is an index into the list left after the moved pages are taken out. For {1, 2} to 2, b and
  // c leave a d e and are inserted at 2, giving a d b c e. Targets past either end clamp to that
  // end, unknown positions are dropped, and the change is announced once as the span from the
  // first to the last position that differs, or not at all when the order stays.
  struct Case {
    const char* what;
    std::vector<int> positions;
    int to;
    std::vector<std::string> order;
    std::vector<int> now;
    std::string heard;
  } cases[] = {
      {"last to the front", {4}, 0, {"e", "a", "b", "c", "d"}, {0}, "items 0 -5 +5"},
      {"first to the end", {0}, 99, {"b", "c", "d", "e", "a"}, {4}, "items 0 -5 +5"},
      {"one step left", {2}, 1, {"a", "c", "b", "d", "e"}, {1}, "items 1 -2 +2"},
      {"a block one step right", {1, 2}, 2, {"a", "d", "b", "c", "e"}, {2, 3}, "items 1 -3 +3"},
      {"scattered pages gathered", {0, 2, 4}, 1, {"b", "a", "c", "e", "d"}, {1, 2, 3}, "items 0 -5 +5"},
      {"in place: nothing heard", {1}, 1, {"a", "b", "c", "d", "e"}, {1}, ""},
      {"before the start is the start", {3}, -4, {"d", "a", "b", "c", "e"}, {0}, "items 0 -4 +4"},
      {"unknown positions ignored", {9, -1}, 0, {"a", "b", "c", "d", "e"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto batch = batch_of({"a", "b", "c", "d", "e"});
    Recorder rec(*batch);
    // move returns the moved pages' new positions, in their old order.
    EXPECT_EQ(batch->move(c.positions, c.to), c.now);
    EXPECT_EQ(names(*batch), c.order);
    EXPECT_EQ(rec.take(), c.heard.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.heard});
  }
}

TEST(Batch, RemoveFromTheHighestDownAndTheSavedState) {
  auto batch = batch_of({"a", "b", "c", "d"});
  Recorder rec(*batch);
  EXPECT_FALSE(batch->is_saved());
  // Duplicates and unknown positions are ignored, so 2 pages go. Removal runs from the highest
  // position down, so each announced position is still valid when heard: 3 first, then 1.
  EXPECT_EQ(batch->remove({1, 3, 3, 9}), 2);
  EXPECT_EQ(names(*batch), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"items 3 -1 +0", "items 1 -1 +0"}));

  const std::uint64_t revision = batch->revision();
  batch->mark_saved(revision);
  EXPECT_TRUE(batch->is_saved());
  batch->record_saved(batch->page(0).id, batch->page(0).version, "/f", "a.png");  // bookkeeping only
  EXPECT_TRUE(batch->is_saved());
  batch->rename(0, "z");
  EXPECT_FALSE(batch->is_saved());
  batch->mark_saved(revision);  // a save of an older state
  // The rename moved the revision past the one that was marked, so marking that older revision
  // does not make the batch saved again.
  EXPECT_FALSE(batch->is_saved());
  // The file recorded by record_saved stays on the page even though the batch is no longer saved.
  ASSERT_TRUE(batch->page(0).saved);
  EXPECT_EQ(batch->page(0).saved->file, "a.png");
}

// The batch's documents as text: "a b | [B] c d" (a document's separator
// text in brackets when it has one).
std::string documents(const Batch& batch) {
  std::string out;
  for (int i = 0; i < batch.size(); ++i) {
    // Every page that starts a document, except the first, is preceded by " | ".
    if (i > 0) out += batch.starts_document(i) ? " | " : " ";
    if (batch.starts_document(i) && !batch.document_barcode(i).empty()) out += "[" + batch.document_barcode(i) + "] ";
    out += batch.page(i).name;
  }
  return out;
}

// Three documents: a b | [B] c d e | [C] f g h.
std::shared_ptr<Batch> three_documents() {
  auto batch = batch_of({"a", "b", "c", "d", "e", "f", "g", "h"});
  batch->set_document_start(2, "B");
  batch->set_document_start(5, "C");
  return batch;
}

TEST(BatchDocuments, PagesStayInTheirDocumentWhenOthersMoveOrGo) {
  // Each case changes a fresh copy of the three documents and reads the result back through
  // documents().
  const struct {
    const char* what;
    std::function<void(Batch&)> change;
    std::string after;
  } cases[] = {
      {"a document's first page deleted passes the mark on", [](Batch& b) { b.remove({2}); },
       "a b | [B] d e | [C] f g h"},
      {"a whole document deleted", [](Batch& b) { b.remove({2, 3, 4}); }, "a b | [C] f g h"},
      {"the batch's first page deleted", [](Batch& b) { b.remove({0}); }, "b | [B] c d e | [C] f g h"},
      {"the first document deleted: the next keeps its text", [](Batch& b) { b.remove({0, 1}); },
       "[B] c d e | [C] f g h"},
      {"a first page moved within its document", [](Batch& b) { b.move({2}, 4); }, "a b | [B] d e c | [C] f g h"},
      {"a page moved to the very start joins the first document", [](Batch& b) { b.move({2}, 0); },
       "c a b | [B] d e | [C] f g h"},
      {"a page moved into another document joins it", [](Batch& b) { b.move({7}, 1); },
       "a h b | [B] c d e | [C] f g"},
      {"the last page moved one step right joins the next", [](Batch& b) { b.move({1}, 2); },
       "a | [B] c b d e | [C] f g h"},
      {"a whole document moved to the start stays one", [](Batch& b) { b.move({2, 3, 4}, 0); },
       "[B] c d e | a b | [C] f g h"},
      {"a whole document dropped inside another splits it", [](Batch& b) { b.move({2, 3, 4}, 4); },
       "a b | [C] f g | [B] c d e | [C] h"},
      {"a split by hand", [](Batch& b) { EXPECT_TRUE(b.set_document_start(1, "")); }, "a | b | [B] c d e | [C] f g h"},
      {"joined with the one before", [](Batch& b) { EXPECT_TRUE(b.set_document_start(5, std::nullopt)); },
       "a b | [B] c d e f g h"},
      {"the first page never joins", [](Batch& b) { EXPECT_FALSE(b.set_document_start(0, std::nullopt)); },
       "a b | [B] c d e | [C] f g h"},
      {"the first page takes a barcode", [](Batch& b) { EXPECT_TRUE(b.set_document_start(0, "A")); },
       "[A] a b | [B] c d e | [C] f g h"},
  };
  // In the split case, taking out c d e leaves a b f g h, and they are inserted at 4, before h. f
  // and g keep C, the moved block keeps B, and h becomes a document of its own that again carries
  // C.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto batch = three_documents();
    ASSERT_EQ(documents(*batch), "a b | [B] c d e | [C] f g h");
    c.change(*batch);
    EXPECT_EQ(documents(*batch), c.after);
  }
}

TEST(BatchDocuments, MarksAreChangesTheGridAndSavesHearOf) {
  auto batch = three_documents();
  // document_of maps a page position to its document's index, and gives -1 for a position outside
  // the batch.
  EXPECT_EQ(batch->document_count(), 3);
  EXPECT_EQ(batch->document_of(4), 1);
  EXPECT_EQ(batch->document_of(9), -1);
  Recorder rec(*batch);
  const std::uint64_t revision = batch->revision();
  batch->mark_saved(revision);
  // Setting a mark that is already there returns false and changes nothing, so the batch stays
  // saved.
  EXPECT_FALSE(batch->set_document_start(2, "B")) << "already so";
  EXPECT_TRUE(batch->is_saved());
  // An empty string starts a document without a barcode; std::nullopt, as the cases above use it,
  // joins a page with the document before.
  EXPECT_TRUE(batch->set_document_start(3, ""));
  EXPECT_FALSE(batch->is_saved()) << "a split changes what a save writes";
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"page 3"}));
  // Deleting a first page: the page that takes the mark is redrawn.
  batch->remove({5});
  // f at position 5 started document C. g moves into position 5, takes the mark and is redrawn.
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"items 5 -1 +0", "page 5"}));

  const std::vector<PageSnapshot> pages = batch->snapshot();
  std::vector<int> document;
  for (const PageSnapshot& p : pages) document.push_back(p.document);
  // The pages are now a b c d e g h. d starts its own document after the split, and g carries C,
  // so the indices run 0 0 1 2 2 3 3.
  EXPECT_EQ(document, (std::vector<int>{0, 0, 1, 2, 2, 3, 3}));
  EXPECT_EQ(pages[5].barcode, "C");
  EXPECT_EQ(pages[3].barcode, "");
}

TEST(Batch, SnapshotsDoNotFollowLaterChanges) {
  auto batch = batch_of({"a", "b"});
  batch->set_contrast(1, 0.5);
  // The snapshot holds the name, contrast, image handle and version as they were, so the later
  // edit and rename do not show in it.
  std::vector<PageSnapshot> snap = batch->snapshot();
  const ImagePtr before = batch->image(1);
  batch->edit(1, rotate_cw(before));
  batch->rename(1, "later");
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[1].name, "b");
  EXPECT_EQ(snap[1].contrast, 0.5);
  EXPECT_EQ(snap[1].image->peek(), before);
  EXPECT_NE(snap[1].version, batch->page(1).version);
}

// Pixels that only the disk holds: the callback waits for a worker's read.
class BatchOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "batch-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory, so each test
    // gets its own store root.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the default GLib main context without blocking until done() holds or 20 seconds pass.
  // Returning done() lets the test assert on the outcome rather than on the timeout.
  static bool iterate_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
  }

  fs::path root_;
};

TEST_F(BatchOnDisk, WithImageReadsBackOffTheMainLoopThenCallsBack) {
  const ImagePtr original = noise_image(64, 48, PixelKind::RGB8);
  {
    // A first run keeps one page and its rotation, then ends.
    auto batch = std::make_shared<Batch>();
    // With a one-byte cache, the reopened page has no pixels in memory, as the nullptr check below
    // confirms.
    SessionStore::Opened opened = SessionStore::open(root_.string(), /*cache_bytes=*/1);
    ASSERT_TRUE(opened.store) << opened.error;
    batch->attach_store(opened.store, {});
    batch->append("p", original);
    batch->edit(0, rotate_cw(original));
    // close_store ends the first run. The second run opens the same root and gets the page back
    // among opened.restored.pages.
    batch->close_store();
  }
  auto batch = std::make_shared<Batch>();
  SessionStore::Opened opened = SessionStore::open(root_.string(), 1);
  ASSERT_TRUE(opened.store);
  ASSERT_EQ(opened.restored.pages.size(), 1u);
  batch->attach_store(opened.store, std::move(opened.restored.pages));
  EXPECT_EQ(batch->image(0), nullptr) << "nothing read before it is needed";

  // Two callers while the read runs; an undo meanwhile is served too.
  std::vector<ImagePtr> got;
  // Neither callback runs at once. Both are served after the read, and they receive the same image
  // object.
  batch->with_image(batch->page(0).id, [&](ImagePtr image) { got.push_back(image); });
  batch->with_image(batch->page(0).id, [&](ImagePtr image) { got.push_back(image); });
  ASSERT_TRUE(iterate_until([&] { return got.size() == 2; }));
  EXPECT_EQ(test::bytes_of(got[0]), test::bytes_of(rotate_cw(original)));
  EXPECT_EQ(got[0], got[1]);

  // After undo, with_image delivers the page's earlier, unrotated pixels.
  ASSERT_TRUE(batch->undo(0));
  got.clear();
  batch->with_image(batch->page(0).id, [&](ImagePtr image) { got.push_back(image); });
  ASSERT_TRUE(iterate_until([&] { return got.size() == 1; }));
  EXPECT_EQ(test::bytes_of(got[0]), test::bytes_of(original));

  // A page removed before its read ends hears nothing.
  batch->hold(-1);
  got.clear();
  const PageId id = batch->page(0).id;
  got.clear();
  ASSERT_TRUE(batch->redo(0));
  bool called = false;
  batch->with_image(id, [&](ImagePtr) { called = true; });
  // The removal is only tried when the callback did not run at once. The page then goes before its
  // read ends, and 200 loop passes with 1 ms pauses give a late callback time to show up.
  if (!called) {
    batch->remove({0});
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    EXPECT_FALSE(called);
  }
  batch->close_store();
}

}  // namespace
}  // namespace scanner
