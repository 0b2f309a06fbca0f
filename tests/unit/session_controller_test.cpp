// The batch kept on disk without a window: what the user is told about a
// restore, the other unsaved batches, and when closing must wait or ask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scanner/controllers/session_controller.h"
#include "scanner/controllers/export_messages.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// As the program does: the user's locale (the test runs once in German).
[[maybe_unused]] const bool kLocale = std::setlocale(LC_ALL, "") != nullptr;

// Runs the main loop until `done` holds; false after `timeout`.
template <typename Fn>
bool spin_until(Fn done, std::chrono::milliseconds timeout = 20s) {
  // The deadline is taken once from the monotonic clock, so a change of the wall clock during the
  // test neither stretches nor cuts the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so a condition that already holds returns true
  // even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // One non-blocking pass over the default GLib main context; when it dispatched nothing, a 1 ms
    // sleep keeps the loop from spinning a core at full speed while a writer thread works.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs the main loop for the whole of `time` with a condition that never holds; the false result
// of the timeout is thrown away on purpose.
void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// Builds a RestoredPages with `pages` placeholder entries and the given counts; restored(3, 2)
// gives three entries with lost = 2, which the message table below turns into the "3 pages … 2
// pages could not be restored" text.
RestoredPages restored(int pages, int lost, bool from_images = false, int beyond_limit = 0) {
  RestoredPages r;
  for (int i = 0; i < pages; ++i) r.pages.emplace_back("p", nullptr);  // only their count is read
  r.lost = lost;
  r.from_images = from_images;
  r.beyond_limit = beyond_limit;
  return r;
}

// Each row pairs a restore outcome with the exact text shown; nothing restored and nothing lost is
// expected to say nothing at all.
TEST(SessionMessages, WhatARestoreSays) {
  const struct {
    RestoredPages restored;
    const char* text;
  } cases[] = {
      {restored(0, 0), ""},
      {restored(1, 0), "Restored 1 page from your last session"},
      {restored(12, 0), "Restored 12 pages from your last session"},
      {restored(3, 2), "Restored 3 pages from your last session; 2 pages could not be restored"},
      {restored(0, 1), "1 page of your last session could not be restored"},
      {restored(0, 4), "4 pages of your last session could not be restored"},
      {restored(2, 0, true), "Restored 2 pages; their names and history could not be read"},
      {restored(1, 1, true), "Restored 1 page; its name and history could not be read; 1 page could not be restored"},
      {restored(5, 0, false, 1),
       "Restored 5 pages from your last session; 1 more page is beyond the limit of 10000 pages and was left out"},
  };
  // The loop only compares texts, so a row added to the table needs no other change.
  for (const auto& c : cases) EXPECT_EQ(restored_message(c.restored), c.text);
  // Singular and plural are chosen from the count: 1 gives "page", 4 gives "pages", and the lost
  // part is appended only when it is nonzero.
  EXPECT_EQ(brought_back_message(1, 0), "Brought back 1 page");
  EXPECT_EQ(brought_back_message(4, 1), "Brought back 4 pages; 1 page could not be restored");
  // Unreadable pages are listed by name in typographic quotes, joined by ", " after a count.
  EXPECT_EQ(unreadable_pages_message({"two"}), "1 page could not be read: “two”");
  EXPECT_EQ(unreadable_pages_message({"a", "b"}), "2 pages could not be read: “a”, “b”");
  EXPECT_EQ(discarded_message(1), "Discarded 1 unsaved batch");
  EXPECT_EQ(discarded_message(3), "Discarded 3 unsaved batches");
}

// Texts for the ways the batch can fail to reach the disk, their severities, and the texts of the
// close question and its progress bar.
TEST(SessionMessages, TroubleKeepingTheBatchAndTheCloseQuestion) {
  // The Unavailable reason is quoted in parentheses inside the sentence.
  EXPECT_EQ(trouble_text({SessionTrouble::Unavailable, "Not a directory"}),
            "The batch can't be kept on disk (Not a directory); pages stay in memory only");
  // trouble_of turns a store event into the trouble shown; DiskFull has a fixed text, and
  // WriteFailed appends its reason after a colon.
  EXPECT_EQ(trouble_text(trouble_of({StoreEvent::DiskFull, ""})), "Not enough disk space to keep the batch safe");
  EXPECT_EQ(trouble_text(trouble_of({StoreEvent::WriteFailed, "Input/output error"})),
            "The batch can't be kept safe: Input/output error");
  EXPECT_EQ(trouble_text(trouble_of({StoreEvent::Kept, ""})), "The batch is kept safe again");
  // Failures stay on show until the batch is kept again, which ends them.
  using Severity = Notice::Severity;
  EXPECT_EQ(trouble_notice({SessionTrouble::Unavailable, "x"}).severity, Severity::Failure);
  EXPECT_EQ(trouble_notice(trouble_of({StoreEvent::DiskFull, ""})).severity, Severity::Failure);
  EXPECT_EQ(trouble_notice(trouble_of({StoreEvent::WriteFailed, "x"})).severity, Severity::Failure);
  // Kept is the one event mapped to a Recovery notice; that notice is what ends a Failure still on
  // show.
  EXPECT_EQ(trouble_notice(trouble_of({StoreEvent::Kept, ""})).severity, Severity::Recovery);
  EXPECT_EQ(trouble_notice(trouble_of({StoreEvent::Kept, ""})).text, "The batch is kept safe again");

  // Four items still pending and a Kept problem: the writer is behind but not failing, so the body
  // is the plain "still writing" text.
  StorePending pending{4, {StoreEvent::Kept, ""}};
  EXPECT_EQ(close_body(pending),
            "Paperloom is still writing the batch to disk. Closing now loses what is not written yet.");
  // The second argument is the pending count when the close began; (8 − 4) / 8 gives the 0.5
  // fraction.
  CloseProgress progress = close_progress(pending, 8);
  EXPECT_DOUBLE_EQ(progress.fraction, 0.5);
  EXPECT_EQ(progress.left, "4 items left to write");
  pending = {1, {StoreEvent::WriteFailed, "Read-only file system"}};
  // One pending item out of one: nothing written since the close began, so the fraction is 0.0 and
  // the count uses the singular "item".
  progress = close_progress(pending, 1);
  EXPECT_DOUBLE_EQ(progress.fraction, 0.0);
  EXPECT_EQ(progress.left, "1 item left to write");
  // With a WriteFailed problem, the body names the reason and offers waiting or saving elsewhere
  // before the loss warning.
  EXPECT_EQ(progress.body,
            "The batch cannot be written to disk (Read-only file system). Wait, or save the batch elsewhere. "
            "Closing now loses what is not written yet.");
  // Only the kind changes; the body then opens with the disk-full sentence, checked as a prefix
  // with rfind at position 0.
  pending.problem.kind = StoreEvent::DiskFull;
  EXPECT_EQ(close_body(pending).rfind("The disk is full, so the batch cannot be written to it.", 0), 0u);
}

// The others question counts the batches in its first line and ends each listed batch with its
// page count.
TEST(SessionMessages, OtherBatchesAreListedWithTheirPages) {
  OthersQuestion one = others_question({{"session-a", 1'700'000'000, 1}});
  EXPECT_EQ(one.heading, "Other Unsaved Batch");
  EXPECT_EQ(one.body.rfind("1 more batch was not saved when Paperloom last ended:\n", 0), 0u) << one.body;
  // The last 8 characters of the body are ", 1 page", so the page count closes the line of the
  // only batch.
  EXPECT_EQ(one.body.substr(one.body.size() - 8), ", 1 page");
  OthersQuestion two = others_question({{"session-a", 1'700'000'000, 3}, {"session-b", 1'600'000'000, 1}});
  EXPECT_EQ(two.heading, "Other Unsaved Batches");
  EXPECT_EQ(two.body.rfind("2 more batches were not saved when Paperloom last ended:\n", 0), 0u) << two.body;
  // With two batches each line ends in a newline except the last, so ", 3 pages\n" shows the first
  // listed batch and its plural.
  EXPECT_NE(two.body.find(", 3 pages\n"), std::string::npos) << two.body;
}

// A controller over a real session folder in a temporary state folder.
class Session : public ::testing::Test {
 protected:
  // mkdtemp turns the XXXXXX template into a fresh unique folder; root_ is only a path inside it,
  // so the controller has to create the state folder itself.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "session-controller-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    root_ = dir_ / "paperloom";
  }
  // The injected write error is process-wide, so it is cleared first; the controller is shut down
  // and freed before the workspace it was built on.
  void TearDown() override {
    inject_store_write_error_for_testing(0);
    if (session_) session_->shutdown();
    session_.reset();
    workspace_.reset();
    fs::remove_all(dir_);
  }

  // A program start over the state folder; returns once the session is open.
  void start() {
    // A second start() acts as a program restart: the old controller ends and is freed before its
    // workspace is replaced.
    if (session_) session_->shutdown();
    session_.reset();
    workspace_ = std::make_unique<Workspace>();
    // Saves go inside the temporary folder, so nothing of a test lands outside it.
    workspace_->settings.save_dir = (dir_ / "Scanned").string();
    notices_.clear();
    // Only the notice texts are kept, in the order they arrive.
    workspace_->notices.connect([this](const Notice& n) { notices_.push_back(n.text); });
    // Every signal is connected before open(), so nothing the open emits is missed.
    session_ = std::make_unique<SessionController>(*workspace_, root_.string());
    session_->pages_restored.connect([this](int n) { restored_ += n; });
    session_->others_found.connect([this](const OthersQuestion& q) { others_ = q; });
    session_->close_asked.connect([this](const CloseQuestion& q) { close_question_ = q; });
    session_->close_progressed.connect([this](const CloseProgress& p) { progress_ = p; });
    session_->close_question_done.connect([this] { ++questions_done_; });
    session_->save_requested.connect([this] { ++saves_requested_; });
    session_->close_window.connect([this] { ++closes_; });
    session_->pages_damaged.connect([this] { ++damaged_; });
    // Counters start from zero on each start(), so a test after a restart sees only what the new
    // controller did.
    restored_ = damaged_ = questions_done_ = saves_requested_ = closes_ = 0;
    others_.reset();
    close_question_.reset();
    session_->open();
    // open() finishes on the main loop; an ASSERT here returns from start() and fails the test
    // when the session never opens.
    ASSERT_TRUE(spin_until([&] { return session_->opened(); }));
  }
  Batch& batch() { return *workspace_->batch; }
  void add(std::initializer_list<const char*> names) {
    // Seeds continue from the batch size, so each page gets a different noise image: with two
    // pages, add({"c"}) uses seed 3.
    std::uint32_t seed = static_cast<std::uint32_t>(batch().size()) + 1;
    for (const char* n : names) batch().append(n, test::noise_image(30, 40, PixelKind::RGB8, seed++));
  }
  // An unsaved session that a killed run on another state folder left,
  // moved beside ours; `hours_ago`: when it last changed.
  void leave_session(std::initializer_list<const char*> names, int hours_ago) {
    // The session is built under a sibling state folder, so the controller under test sees it only
    // as another run's folder.
    const fs::path own = dir_ / "elsewhere";
    auto other = std::make_shared<Batch>();
    SessionStore::Opened opened = SessionStore::open(own.string());
    ASSERT_TRUE(opened.store);
    other->attach_store(opened.store, {});
    std::uint32_t seed = 1;
    for (const char* n : names) other->append(n, test::noise_image(30, 40, PixelKind::RGB8, seed++));
    // The folder name is read while the store still exists; the batch and store are then released
    // so nothing holds the folder during the rename.
    const std::string name = opened.store->name();
    other->close_store();
    other.reset();
    opened.store.reset();
    // The state folder may not exist yet when this runs before start().
    fs::create_directories(root_);
    fs::rename(own / name, root_ / name);
    fs::remove_all(own);
    const auto when =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(hours_ago));
    // Access and modification time both move back `hours_ago` hours, so the controller orders
    // these sessions by the age of their index.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / name / "index.json").c_str(), times, 0), 0);
  }
  // Counts only entries named "session-…", so other files in the state folder do not change the
  // result.
  std::size_t session_folders() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().rfind("session-", 0) == 0) ++n;
    return n;
  }

  fs::path dir_, root_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<SessionController> session_;
  Texts notices_;
  int restored_ = 0, damaged_ = 0, questions_done_ = 0, saves_requested_ = 0, closes_ = 0;
  std::optional<OthersQuestion> others_;
  std::optional<CloseQuestion> close_question_;
  std::optional<CloseProgress> progress_;
};

// The first start creates a session and announces nothing; the second finds the three pages and
// announces them once.
TEST_F(Session, ANewSessionSaysNothingAndTheNextStartRestoresTheBatch) {
  start();
  ASSERT_NE(batch().store(), nullptr);
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(restored_, 0);
  add({"one", "two", "three"});
  session_->shutdown();  // as the window goes: the queue reaches the disk

  start();
  EXPECT_EQ(batch().size(), 3);
  EXPECT_EQ(restored_, 3);
  EXPECT_EQ(notices_, Texts{"Restored 3 pages from your last session"});
  EXPECT_FALSE(others_);
}

TEST_F(Session, ADamagedRestoredPageIsMarkedAndNamed) {
  start();
  add({"one", "two", "three"});
  // The file path is taken while the store is alive, as the page's image id names its file.
  const fs::path damaged = batch().store()->image_path(batch().page(1).image->id());
  session_->shutdown();
  {
    // The byte 20 from the end is read and written back with some bits flipped; the file keeps its
    // size and header, so only reading the pixels finds the damage.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-20, std::ios::end);
    char c = 0;
    f.read(&c, 1);
    f.seekp(-20, std::ios::end);
    c = static_cast<char>(c ^ 0x55);
    f.write(&c, 1);
  }
  start();
  // Damage is found after the restore, on the main loop, so the test waits for page 1 to be
  // marked.
  ASSERT_TRUE(spin_until([&] { return batch().unreadable(1); }));
  EXPECT_EQ(damaged_, 1);
  EXPECT_FALSE(batch().unreadable(0));
  EXPECT_FALSE(batch().unreadable(2));
  // The first notice is the plain restore message; the second repeats it with the unreadable page
  // named by its quoted name.
  EXPECT_EQ(notices_, (Texts{"Restored 3 pages from your last session",
                             "Restored 3 pages from your last session; 1 page could not be read: “two”"}));
}

// A plain file sits where the state folder belongs, so no session folder can be made beneath it.
TEST_F(Session, AnUnusableStateFolderKeepsPagesInMemory) {
  fs::create_directories(dir_);
  std::ofstream(root_) << "a file where the folder goes";
  start();
  EXPECT_EQ(batch().store(), nullptr);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("pages stay in memory only"), std::string::npos) << notices_[0];
  add({"p"});
  // With no store nothing is pending on disk, so a close goes through at once.
  EXPECT_FALSE(session_->request_close()) << "nothing could be kept: nothing to wait for";
}

// The two older sessions are offered; Later keeps all three folders, Discard leaves only the
// restored one, and BringBack adds a1, a2 and b1 to c1 for four pages.
TEST_F(Session, OtherUnsavedBatchesAreKeptDiscardedOrBroughtBack) {
  const struct {
    OthersQuestion::Answer answer;
    int pages;            // in the batch afterwards
    std::size_t folders;  // session folders left
    const char* notice;
  } cases[] = {
      {OthersQuestion::Answer::Later, 1, 3, nullptr},
      {OthersQuestion::Answer::Discard, 1, 1, "Discarded 2 unsaved batches"},
      {OthersQuestion::Answer::BringBack, 4, 1, "Brought back 3 pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // Each case begins from an empty state folder; the controller is ended before its folder is
    // removed.
    if (session_) session_->shutdown();
    session_.reset();
    fs::remove_all(root_);
    leave_session({"a1", "a2"}, 3);
    leave_session({"b1"}, 2);
    leave_session({"c1"}, 1);  // the newest: restored
    start();
    ASSERT_TRUE(others_);
    EXPECT_EQ(others_->heading, "Other Unsaved Batches");
    others_->answer(c.answer);
    if (c.notice) {
      // The first notice is the restore of c1; the answer's notice is the second.
      ASSERT_TRUE(spin_until([&] { return notices_.size() == 2; }));
      EXPECT_EQ(notices_.back(), c.notice);
    }
    ASSERT_TRUE(spin_until([&] { return batch().size() == c.pages; }));
    // Flushing first makes sure folder removals queued by the answer are done before the folders
    // are counted.
    ASSERT_TRUE(batch().store()->flush(20s));
    EXPECT_EQ(session_folders(), c.folders);
  }
}

// Three states with nothing to lose: an empty batch, every page on disk, and a batch marked saved
// at its current revision.
TEST_F(Session, ClosingWithNothingToLoseNeverAsks) {
  start();
  EXPECT_FALSE(session_->request_close()) << "an empty batch";
  add({"p"});
  ASSERT_TRUE(batch().store()->flush(20s));
  EXPECT_FALSE(session_->request_close()) << "everything on disk";
  add({"q"});
  batch().mark_saved(batch().revision());
  EXPECT_FALSE(session_->request_close()) << "everything saved";
  EXPECT_FALSE(close_question_);
  EXPECT_EQ(closes_, 0);
}

// While `saving` returns true, every close request is held and posts the waiting notice again.
TEST_F(Session, ClosingDuringASaveWaitsForItsEnd) {
  start();
  bool saving = true;
  session_->saving = [&] { return saving; };
  EXPECT_TRUE(session_->request_close());
  EXPECT_TRUE(session_->request_close());
  EXPECT_TRUE(session_->close_after_save());
  EXPECT_EQ(notices_, (Texts{"Waiting for save to complete…", "Waiting for save to complete…"}));
  // A failed save keeps the window: the pages are not in files.
  saving = false;
  // A failed save ends the pending close without closing, so a later close has to be asked for
  // anew.
  session_->save_finished(false);
  EXPECT_EQ(closes_, 0);
  EXPECT_FALSE(session_->close_after_save());
  saving = true;
  EXPECT_TRUE(session_->request_close());
  saving = false;
  // A successful save with a close waiting emits close_window exactly once.
  session_->save_finished(true);
  EXPECT_EQ(closes_, 1);
  // A save with no close waiting closes nothing.
  session_->save_finished(true);
  EXPECT_EQ(closes_, 1);
}

// "kept" reaches the disk before the disk-full error starts, so only p and q stay pending.
TEST_F(Session, AStuckWriterAsksAtOnceAndWaitingClosesOnceAllIsOnDisk) {
  start();
  add({"kept"});
  ASSERT_TRUE(batch().store()->flush(20s));
  inject_store_write_error_for_testing(ENOSPC);
  add({"p", "q"});
  ASSERT_TRUE(spin_until([&] { return !notices_.empty(); }));
  EXPECT_EQ(notices_.back(), "Not enough disk space to keep the batch safe");
  // A writer that reports trouble makes the first close request ask at once, rather than wait.
  EXPECT_TRUE(session_->request_close());
  ASSERT_TRUE(close_question_);
  EXPECT_EQ(close_question_->heading, "Some Pages Are Not Safe Yet");
  EXPECT_EQ(close_question_->body.rfind("The disk is full", 0), 0u) << close_question_->body;
  ASSERT_TRUE(progress_);
  EXPECT_NE(progress_->left.find(" items left to write"), std::string::npos) << progress_->left;
  // The progress starts from the pending count at the moment of the close, so nothing is written
  // yet.
  EXPECT_DOUBLE_EQ(progress_->fraction, 0.0) << "nothing written since the close began";
  EXPECT_TRUE(session_->asking_to_close());

  // Answering Wait takes the question down and keeps the close pending until the writer has caught
  // up.
  close_question_->answer(CloseQuestion::Answer::Wait);
  EXPECT_FALSE(session_->asking_to_close());
  EXPECT_EQ(notices_.back(), "Paperloom closes once the batch is on disk");
  // While writes still fail, 300 ms of main loop pass without the window being told to close.
  spin_for(300ms);
  EXPECT_EQ(closes_, 0);
  // Closing again while waiting asks again.
  close_question_.reset();
  EXPECT_TRUE(session_->request_close());
  ASSERT_TRUE(close_question_);
  // Dismissing the question without an answer does not cancel the close waiting from the earlier
  // Wait.
  session_->close_question_gone();  // dismissed without an answer
  // Space again: the writer catches up and the window is told to close.
  inject_store_write_error_for_testing(0);
  ASSERT_TRUE(spin_until([&] { return closes_ == 1; }));
  EXPECT_FALSE(session_->closing());
  // close_question_done fires only for a question still on show, and this one was already
  // dismissed.
  EXPECT_EQ(questions_done_, 0) << "no question was on show";
  EXPECT_FALSE(session_->request_close()) << "the close goes through now";
  session_->shutdown();

  // After the restart all three pages are back, the two that waited included.
  start();
  EXPECT_EQ(batch().size(), 3);
}

// When writes resume while the question is on show, the question is taken down and the window is
// told to close.
TEST_F(Session, AQuestionOnShowGoesWhenTheWriterCatchesUp) {
  start();
  inject_store_write_error_for_testing(ENOSPC);
  add({"p"});
  ASSERT_TRUE(spin_until([&] { return !notices_.empty(); }));
  ASSERT_TRUE(session_->request_close());
  ASSERT_TRUE(close_question_);
  inject_store_write_error_for_testing(0);
  ASSERT_TRUE(spin_until([&] { return closes_ == 1; }));
  EXPECT_EQ(questions_done_, 1);
  EXPECT_FALSE(session_->asking_to_close());
}

// SaveElsewhere asks for a save and cancels the close; CloseAnyway closes, and the page never
// written is gone.
TEST_F(Session, CloseAnywayClosesAndSaveElsewhereCallsTheCloseOff) {
  start();
  inject_store_write_error_for_testing(ENOSPC);
  add({"lost"});
  ASSERT_TRUE(spin_until([&] { return !notices_.empty(); }));
  ASSERT_TRUE(session_->request_close());
  ASSERT_TRUE(close_question_);
  close_question_->answer(CloseQuestion::Answer::SaveElsewhere);
  EXPECT_EQ(saves_requested_, 1);
  EXPECT_FALSE(session_->closing());
  spin_for(200ms);
  EXPECT_EQ(closes_, 0);

  close_question_.reset();
  ASSERT_TRUE(session_->request_close());
  ASSERT_TRUE(close_question_);
  // close_window is emitted later from the main loop, not inside answer(), so the dialog can
  // finish handling its answer first.
  close_question_->answer(CloseQuestion::Answer::CloseAnyway);
  // After the dialog is done with its answer.
  EXPECT_EQ(closes_, 0);
  ASSERT_TRUE(spin_until([&] { return closes_ == 1; }));
  EXPECT_FALSE(session_->request_close());
  // What was not written is gone, as the question said.
  session_->shutdown();
  // The error is cleared only after shutdown, so "lost" never reaches the disk and the next start
  // finds an empty batch.
  inject_store_write_error_for_testing(0);
  start();
  EXPECT_TRUE(batch().empty());
}

// A copy of the question outlives the controller; answering it afterwards must change nothing.
TEST_F(Session, LateAnswersAfterTheControllerIsGoneAreDropped) {
  leave_session({"a1"}, 2);
  leave_session({"b1"}, 1);
  start();
  ASSERT_TRUE(others_);
  OthersQuestion question = *others_;
  session_->shutdown();
  session_.reset();
  question.answer(OthersQuestion::Answer::Discard);  // must not reach a freed controller
  spin_for(100ms);
  // Both folders remain: the one b1 was restored from and a1's, which the dropped Discard did not
  // remove.
  EXPECT_EQ(session_folders(), 2u);
}

}  // namespace
}  // namespace scanner
