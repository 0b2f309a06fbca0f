// The page commands and the clean-up without a window: which commands are
// on, where moves land, the questions they ask, the texts of their failures,
// and the controllers acting on a real batch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"

namespace scanner {
namespace {

// A plain grey page of w by h. The controller tests use 40 × 30, so a quarter turn shows as width
// 30.
ImagePtr grey(int w, int h, std::uint8_t value = 120) { return Image::filled(w, h, PixelKind::Gray8, &value); }

// ---------------------------------------------------------------- rules

TEST(PageRules, EnabledStatesFollowPageHistoryCropModeAndKeys) {
  // what labels a failing case, in is the input to page_command_states, and out holds the expected
  // states.
  struct Case {
    const char* what;
    PageCommandInput in;
    PageCommandStates out;
  };
  // All commands off, as with no page on show.
  PageCommandStates none;
  PageCommandStates fresh;  // a page on show without history
  fresh.rotate = fresh.crop = fresh.contrast = fresh.remove = fresh.rename = fresh.cleanup = true;
  fresh.split = true;  // not the first page, not a document's first
  // The batch's first page also starts its document, so it can neither split nor join.
  PageCommandStates first = fresh;
  first.split = false;
  // A later page that starts a document can join, but it cannot split again.
  PageCommandStates starting = fresh;
  starting.split = false;
  starting.join = true;
  PageCommandStates both = fresh;
  both.undo = both.redo = true;
  PageCommandStates mono = fresh;
  mono.contrast = false;
  PageCommandStates typing = both;  // a text field has the keys (letters, Delete, Ctrl+Z)
  // Keys held by a text field turn off undo, redo, remove, rename, crop and contrast, while
  // rotate, split and clean-up stay on.
  typing.undo = typing.redo = typing.remove = typing.rename = typing.crop = typing.contrast = false;
  // Crop mode turns every other command off, history included: cancel stays on, and apply also
  // needs a drawn box.
  PageCommandStates cropping;
  cropping.cancel_crop = true;
  PageCommandStates boxed = cropping;
  boxed.apply_crop = true;
  PageCommandStates arranging;  // two pages or more, none on show
  arranging.arrange = true;
  // With a page on show, arranging is added to that page's commands.
  PageCommandStates arranging_fresh = fresh;
  arranging_fresh.arrange = true;

  // Flags that cannot matter are set on purpose (history with no page, history or five pages in
  // crop mode) so that each case shows which flag wins.
  const Case cases[] = {
      {"no page", {}, none},
      {"no page, history flags ignored", {.can_undo = true, .can_redo = true}, none},
      {"page", {.page = true}, fresh},
      {"page with history", {.page = true, .can_undo = true, .can_redo = true}, both},
      {"black and white page", {.page = true, .mono = true}, mono},
      {"text field", {.page = true, .keys_free = false, .can_undo = true, .can_redo = true}, typing},
      {"crop mode", {.page = true, .cropping = true, .can_undo = true}, cropping},
      {"crop mode with a box", {.page = true, .cropping = true, .crop_selection = true}, boxed},
      {"the first page neither splits nor joins", {.page = true, .first = true, .starts_document = true}, first},
      {"a document's first page joins", {.page = true, .starts_document = true}, starting},
      {"crop mode: no split", {.page = true, .cropping = true, .starts_document = true}, cropping},
      {"one page: nothing to arrange", {.pages = 1}, none},
      {"two pages", {.pages = 2}, arranging},
      {"two pages, one on show", {.page = true, .pages = 2}, arranging_fresh},
      {"crop mode waits with arranging", {.page = true, .cropping = true, .pages = 5}, cropping},
  };
  for (const Case& c : cases) EXPECT_EQ(page_command_states(c.in), c.out) << c.what;
}

TEST(PageRules, MovesLandWhereTheKeysSay) {
  struct Case {
    Move move;
    std::vector<int> chosen;
    int to;
  };
  // With 4 as the last argument, an empty choice gives -1 (no move), a choice already at 0 moving
  // left stays at 0, and ToEnd gives 4.
  const Case cases[] = {
      {Move::Left, {3}, 2},       {Move::Left, {0, 2}, 0},  {Move::Right, {1, 2}, 2},
      {Move::ToStart, {2, 3}, 0}, {Move::ToEnd, {0}, 4},    {Move::Left, {}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(move_target(c.move, c.chosen, 4), c.to);

  // A chosen page drags the others along; another page goes alone.
  EXPECT_EQ(drop_move({0, 2}, 2, 5), (std::pair<std::vector<int>, int>{{0, 2}, 3}));
  EXPECT_EQ(drop_move({0, 2}, 4, 0), (std::pair<std::vector<int>, int>{{4}, 0}));
  EXPECT_EQ(drop_move({}, 1, 3), (std::pair<std::vector<int>, int>{{1}, 2}));
}

TEST(PageRules, ArrangementsTakeTheChosenPagesOrTheWholeBatch) {
  // Pages are letters; the result is the batch's new order.
  const struct {
    const char* batch;
    std::vector<int> chosen;
    Arrange how;
    const char* want;  // "" when refused
  } cases[] = {
      {"abcdef", {}, Arrange::CombineSides, "adbecf"},
      {"abcdef", {}, Arrange::CombineSidesReversed, "afbecd"},
      {"abcdef", {2}, Arrange::CombineSidesReversed, "afbecd"},  // one chosen page: the whole batch
      {"ab", {}, Arrange::CombineSidesReversed, "ab"},
      {"abcde", {}, Arrange::CombineSides, ""},
      {"abcde", {}, Arrange::CombineSidesReversed, ""},
      {"abcde", {}, Arrange::Reverse, "edcba"},
      {"abcdef", {4, 1, 2, 5}, Arrange::CombineSidesReversed, "abfdce"},  // slots 1 2 4 5: b c | e f
      {"abcdef", {1, 2, 4, 5}, Arrange::CombineSides, "abedcf"},
      {"abcdef", {0, 3, 5}, Arrange::CombineSides, ""},
      {"abcdef", {0, 3, 5}, Arrange::Reverse, "fbcdea"},
      {"abcdef", {1, 2}, Arrange::Reverse, "acbdef"},
  };
  // With two or more chosen pages, only their slots are rearranged, in index order whatever order
  // they were chosen in. {4, 1, 2, 5} works on b c e f in slots 1, 2, 4 and 5, and a reversed
  // combine puts b f c e back there, giving abfdce. An odd count, such as five pages or three
  // chosen, is refused with an empty result.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.batch) + " " + std::to_string(static_cast<int>(c.how)));
    std::vector<PageId> order;
    // Each letter's character code serves as its PageId, so the result reads back as a string.
    for (const char* p = c.batch; *p; ++p) order.push_back(static_cast<PageId>(*p));
    const std::vector<PageId> result = arranged_order(c.how, order, arrange_scope(c.chosen, static_cast<int>(order.size())));
    std::string got;
    for (PageId id : result) got += static_cast<char>(id);
    EXPECT_EQ(got, c.want);
  }
  // The last argument is true for a refused arrangement, which gets the reason instead of a count
  // of the pages changed.
  EXPECT_EQ(arrange_text(Arrange::CombineSides, 5, true),
            "Cannot combine sides of 5 pages: fronts and backs must come in pairs");
  EXPECT_EQ(arrange_text(Arrange::CombineSidesReversed, 6, false), "Combined the sides of 6 pages");
  EXPECT_EQ(arrange_text(Arrange::Reverse, 2, false), "Reversed the order of 2 pages");
}

TEST(PageRules, QuestionsAndNames) {
  const Question one = delete_question({"Invoice"});
  EXPECT_EQ(one.heading, "Delete page");
  EXPECT_EQ(one.body, "Remove Invoice from the batch?");
  EXPECT_EQ(one.accept_id, "delete");
  const Question three = delete_question({"a", "b", "c"});
  EXPECT_EQ(three.heading, "Delete pages");
  EXPECT_EQ(three.body, "Remove 3 selected pages from the batch?");
  EXPECT_EQ(remove_blank_question(1).body, "Found 1 blank page. Remove it from the batch?");

  // Leading and trailing spaces are removed, Unicode spaces included; a name made only of spaces
  // keeps the old name.
  EXPECT_EQ(renamed("  Letter \t", "old"), "Letter");
  EXPECT_EQ(renamed("\u00a0\u3000Brief\u2003", "old"), "Brief");  // Unicode spaces too
  EXPECT_EQ(renamed(" \u00a0 ", "old"), "old");
}

TEST(PageRules, EachFailureHasItsSentence) {
  using K = PageError::Kind;
  using D = PageError::Doing;
  EXPECT_EQ(page_error_text({K::NoMemory, D::Rotate}), "Not enough memory to rotate this page");
  EXPECT_EQ(page_error_text({K::NoMemory, D::Crop}), "Not enough memory to crop this page");
  EXPECT_EQ(page_error_text({K::NoMemory, D::Show}), "Not enough memory to show this page");
  // Only the unreadable kind names the page, which it sets in curly quotes.
  EXPECT_EQ(page_error_text({K::Unreadable, D::Show, "scan 2"}), "Page “scan 2” could not be read");
  // NotReadBack needs neither an action nor a name.
  EXPECT_EQ(page_error_text({K::NotReadBack}), "This page could not be read back from disk");
}

// ---------------------------------------------------------------- controllers on a batch

class Controllers : public ::testing::Test {
 protected:
  // Every signal is caught in a member, so a test can read what the controller said, showed, asked
  // or chose, and can answer a question later through its stored callback. The batch starts as
  // pages a, b and c, each 40 × 30 grey.
  void SetUp() override {
    ws.notices.connect([this](const Notice& n) { told.push_back(n.text); });
    pages.preview.connect([this](const ImagePtr& image) { shown = image; });
    pages.ask.connect([this](const Question& q) { asked = q; });
    pages.ask_text.connect([this](const TextQuestion& q) { asked_text = q; });
    pages.choose.connect([this](const std::vector<int>& p) { chosen = p; });
    for (const char* name : {"a", "b", "c"}) ws.batch->append(name, grey(40, 30));
  }
  Batch& batch() { return *ws.batch; }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < batch().size(); ++i) out.push_back(batch().page(i).name);
    return out;
  }

  // Declared before pages, which is built from it, so the workspace is constructed first.
  Workspace ws;
  PageController pages{ws};
  std::vector<std::string> told;
  ImagePtr shown;
  Question asked;
  TextQuestion asked_text;
  // Starts at {-2}, which no selection takes, so a test can tell whether choose fired.
  std::vector<int> chosen{-2};
};

TEST_F(Controllers, CommandsFollowTheSelectionTheHistoryAndCropMode) {
  EXPECT_FALSE(pages.actions().enabled("rotate-cw"));
  // With page 1 selected, rotate has a page to act on; undo stays off because the page has no
  // history yet.
  ws.select(1, {1});
  EXPECT_TRUE(pages.actions().enabled("rotate-cw"));
  EXPECT_FALSE(pages.actions().enabled("undo"));

  ASSERT_TRUE(pages.actions().activate("rotate-cw"));
  // A quarter turn of the 40 × 30 page makes it 30 wide, and the preview and thumbnail follow in
  // the same step.
  EXPECT_EQ(batch().image(1)->width(), 30);
  EXPECT_EQ(shown->width(), 30);
  EXPECT_EQ(batch().page(1).thumbnail->peek()->width(), 30);  // made with the change
  EXPECT_TRUE(pages.actions().enabled("undo"));

  ASSERT_TRUE(pages.actions().activate("crop"));
  EXPECT_TRUE(pages.cropping());
  // Crop mode hides undo even though page 1 now has history.
  EXPECT_FALSE(pages.actions().enabled("undo"));
  EXPECT_FALSE(pages.actions().enabled("apply-crop"));
  pages.set_crop_selection(true);
  EXPECT_TRUE(pages.actions().enabled("apply-crop"));
  // Another page ends crop mode.
  ws.select(0, {0});
  EXPECT_FALSE(pages.cropping());
  EXPECT_FALSE(pages.actions().enabled("undo"));  // page 0 has no history

  // With the keys taken, the typing commands go off, but rotate stays on.
  pages.set_keys_free(false);
  for (const char* name : {"delete", "crop", "autocrop", "contrast"}) EXPECT_FALSE(pages.actions().enabled(name)) << name;
  EXPECT_TRUE(pages.actions().enabled("rotate-cw"));
}

TEST_F(Controllers, ASplitByHandAndItsWayBack) {
  ws.select(0, {0});
  EXPECT_FALSE(pages.actions().enabled("split-document")) << "the first page starts the batch's document";
  EXPECT_FALSE(pages.actions().enabled("join-document"));
  ws.select(1, {1});
  // Splitting at page 1 makes it the start of a second document; the same page then offers join
  // instead.
  ASSERT_TRUE(pages.actions().activate("split-document"));
  EXPECT_EQ(batch().document_count(), 2);
  EXPECT_TRUE(batch().starts_document(1));
  EXPECT_FALSE(pages.actions().enabled("split-document"));
  ASSERT_TRUE(pages.actions().activate("join-document"));
  EXPECT_EQ(batch().document_count(), 1);
  EXPECT_TRUE(pages.actions().enabled("split-document"));
  // A split that arrives from elsewhere (a scan) is seen at once.
  batch().set_document_start(1, "INV-3");
  EXPECT_TRUE(pages.actions().enabled("join-document"));
}

TEST_F(Controllers, ApplyCropCutsTheAnsweredBoxAndAWholePageBoxIsNoEntry) {
  std::optional<Box> box = Box{5, 5, 25, 20};
  // The handler answers at once with the current box, through the callback it is given.
  pages.crop_box.connect([&](const std::function<void(std::optional<Box>)>& answer) { answer(box); });
  ws.select(0, {0});
  pages.begin_crop();
  pages.apply_crop();
  EXPECT_FALSE(pages.cropping());
  // Box{5, 5, 25, 20} leaves a 20 × 15 page and one undo entry.
  EXPECT_EQ(batch().image(0)->width(), 20);
  EXPECT_EQ(batch().page(0).undo_stack.size(), 1u);

  // This box covers the whole 20 × 15 page, so applying it changes nothing and adds no history.
  box = Box{0, 0, 20, 15};
  pages.begin_crop();
  pages.apply_crop();
  EXPECT_EQ(batch().page(0).undo_stack.size(), 1u);
}

TEST_F(Controllers, DeleteAsksAndRemovesThePagesChosenThenEvenWhenOthersWent) {
  ws.select(2, {2});
  ASSERT_TRUE(pages.actions().activate("delete"));
  EXPECT_EQ(asked.body, "Remove c from the batch?");
  batch().remove({0});  // the batch changes while the user reads
  // Yes still deletes c, the page asked about, although it has moved to index 1; the choice then
  // falls on b at index 0.
  asked.answer(true);
  EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(told, (std::vector<std::string>{"Deleted 1 page"}));
  EXPECT_EQ(chosen, std::vector<int>{0});

  // No: nothing goes.
  ws.select(0, {0});
  ASSERT_TRUE(pages.actions().activate("delete"));
  // No leaves the batch alone.
  asked.answer(false);
  EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
  // The last page gone: nothing to choose.
  pages.remove({0});
  EXPECT_TRUE(chosen.empty());
}

TEST_F(Controllers, RenameTrimsKeepsTheOldNameForBlanksAndFollowsThePage) {
  ws.select(1, {1});
  // The question opens with the current name filled in.
  ASSERT_TRUE(pages.actions().activate("rename"));
  EXPECT_EQ(asked_text.text, "b");
  EXPECT_EQ(asked_text.heading, "Rename page");
  batch().move({1}, 0);  // "b" moves before the answer comes
  // The answer goes, trimmed, to the page asked about, which is now at index 0.
  asked_text.answer("  Letter  ");
  EXPECT_EQ(names(), (std::vector<std::string>{"Letter", "a", "c"}));
  EXPECT_EQ(told.back(), "Renamed to Letter");
  pages.rename(0);
  // A blank answer keeps Letter.
  asked_text.answer("   ");
  EXPECT_EQ(batch().page(0).name, "Letter");
  pages.rename(7);  // no such page: no question
  // asked_text still holds the previous question.
  EXPECT_EQ(asked_text.text, "Letter");
}

TEST_F(Controllers, MovesKeepThePagesChosen) {
  ws.select(1, {1, 2});
  // b and c go to the front together and stay chosen at their new places, 0 and 1.
  ASSERT_TRUE(pages.actions().activate("move-to-start"));
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(chosen, (std::vector<int>{0, 1}));
  ws.select(0, {0, 1});
  pages.drop(2, 0);  // "a", not chosen, goes alone
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(chosen, std::vector<int>{0});
}

TEST_F(Controllers, ArrangingIsOneStepThatTheToastsUndoTakesBack) {
  // Six pages give the combine an even count.
  for (const char* name : {"d", "e", "f"}) ws.batch->append(name, grey(40, 30));
  std::vector<Notice> notices;
  ws.notices.connect([&](const Notice& n) { notices.push_back(n); });
  int changes = 0;
  Batch::Observer count;
  // Counts items_changed calls, to show that the whole arrangement reaches observers as one
  // change.
  count.items_changed = [&](int, int, int) { ++changes; };
  batch().observe(std::move(count));
  const std::vector<PageId> start = batch().order();
  EXPECT_FALSE(pages.actions().enabled("undo-arrange"));

  // Fronts a b c, backs f e d as a turned stack gives them.
  ws.select(0, {0});
  // One chosen page means the whole batch is arranged.
  ASSERT_TRUE(pages.actions().activate("combine-sides-reversed"));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "f", "b", "e", "c", "d"}));
  EXPECT_EQ(changes, 1);  // one change of the batch
  EXPECT_EQ(chosen, std::vector<int>{0});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Combined the sides of 6 pages");
  EXPECT_EQ(notices[0].button, "Undo");
  // The notice's button runs the undo through this action name.
  EXPECT_EQ(notices[0].action, "page.undo-arrange");
  // An edit of a page keeps the way back; the same pages in the same order come back.
  ASSERT_TRUE(pages.actions().activate("rotate-cw"));
  // The rotation survives the undo; only the order goes back.
  ASSERT_TRUE(pages.actions().activate("undo-arrange"));
  EXPECT_EQ(batch().order(), start);
  EXPECT_EQ(batch().image(0)->width(), 30);
  EXPECT_FALSE(pages.actions().enabled("undo-arrange"));

  // The chosen pages only; chosen they stay.
  ws.select(3, {3, 4, 5});
  ASSERT_TRUE(pages.actions().activate("reverse-order"));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "f", "e", "d"}));
  EXPECT_EQ(chosen, (std::vector<int>{3, 4, 5}));
  // A later move of pages ends the way back: undoing would lose it.
  batch().move({0}, 1);
  EXPECT_FALSE(pages.actions().enabled("undo-arrange"));

  // Three chosen pages cannot be combined: said, nothing moves.
  const std::vector<PageId> before = batch().order();
  // The command still activates, but the refusal only reports and leaves no button, since there is
  // nothing to undo.
  ASSERT_TRUE(pages.actions().activate("combine-sides"));
  EXPECT_EQ(batch().order(), before);
  EXPECT_EQ(notices.back().text, "Cannot combine sides of 3 pages: fronts and backs must come in pairs");
  EXPECT_TRUE(notices.back().button.empty());
}

TEST_F(Controllers, ContrastLeavesOneEntryPerOpeningAndItsThumbnailOnceAtRest) {
  ws.select(0, {0});
  const StoredImagePtr first_thumbnail = batch().page(0).thumbnail;
  // Opening the contrast control and moving it twice leaves one undo entry, the state from before
  // the opening.
  ASSERT_TRUE(pages.actions().activate("contrast"));
  pages.contrast_moved(0.5);
  pages.contrast_moved(1.0);
  EXPECT_EQ(batch().page(0).undo_stack.size(), 1u);
  EXPECT_EQ(batch().page(0).contrast, 1.0);
  EXPECT_EQ(batch().page(0).thumbnail, first_thumbnail);  // not per step
  EXPECT_TRUE(pages.contrast_refresh_pending());
  // Resting the control makes the new thumbnail and a preview equal to display_image at 1.0.
  pages.contrast_rested();
  EXPECT_FALSE(pages.contrast_refresh_pending());
  EXPECT_NE(batch().page(0).thumbnail, first_thumbnail);
  const ImagePtr expected = display_image(batch().image(0), 1.0);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size_bytes(), expected->size_bytes());
  // Compares the preview's bytes with those of the expected display image.
  EXPECT_EQ(std::memcmp(shown->data(), expected->data(), expected->size_bytes()), 0);
  // Closing ends the opening, so the next move records a second entry.
  pages.contrast_closed();
  ASSERT_TRUE(pages.actions().activate("contrast"));
  pages.contrast_moved(1.5);
  EXPECT_EQ(batch().page(0).undo_stack.size(), 2u);
  pages.contrast_rested();
}

TEST_F(Controllers, CleanupFollowsTheEditingStateAndCountsSkippedPages) {
  CleanupController cleanup(ws);
  // Straighten needs editing on, while removing blank pages is offered without it.
  EXPECT_FALSE(cleanup.actions().enabled("straighten"));
  EXPECT_TRUE(cleanup.actions().enabled("remove-blank-pages"));
  cleanup.set_editing(true);
  EXPECT_TRUE(cleanup.actions().enabled("straighten"));
  ws.settings.skip_blank_pages = true;
  // The options take skip_blank from the settings and the resolution from the argument.
  const ArrivalCleanup options = cleanup.arrival_options(200);
  EXPECT_TRUE(options.skip_blank);
  EXPECT_EQ(options.resolution, 200);
  // With nothing counted, the report says nothing.
  cleanup.report_skipped();
  EXPECT_TRUE(told.empty());
  cleanup.note_skipped();
  cleanup.note_skipped();
  cleanup.report_skipped();
  cleanup.report_skipped();  // counted afresh
  EXPECT_EQ(told, (std::vector<std::string>{"Skipped 2 blank pages"}));
}

}  // namespace
}  // namespace scanner
