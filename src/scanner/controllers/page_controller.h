// Page commands: undo and redo, quarter turns, auto-crop, manual crop, the
// contrast slider, delete, rename and reordering. Owns their state and their
// actions ("page.undo", "page.rotate-cw", ...); the window binds buttons,
// menus, keys and dialogs to them and shows what the signals say.
//
// Pixel work: a command that makes one pass over the page (a quarter turn,
// a crop, auto-crop's trim, the contrast of the page on show) runs on the
// main loop once per command, so that commands typed in quick succession
// apply in order, each as one undo step. Work that searches or resamples the
// whole page (straightening, rotation by an angle, blank checks, thumbnails
// of large pages, reading pages back from disk) runs on a worker
// (base/worker.h) and lands through a Handoff, ignored when the page changed
// meanwhile. Nothing heavy runs per slider step: the contrast slider stores
// its value at once and refreshes the picture once it rests.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scanner/base/main_loop.h"
#include "scanner/base/signal.h"
#include "scanner/controllers/action_group.h"
#include "scanner/controllers/question.h"
#include "scanner/controllers/workspace.h"
#include "scanner/image/image.h"

namespace scanner {

// Rest of the contrast slider before its refresh, in milliseconds.
inline constexpr unsigned kContrastDebounceMsDefault = 150;

// ---- the rules, without a window ----

// What the page commands look at.
struct PageCommandInput {
  bool page = false;            // a page is on show
  bool cropping = false;        // crop mode
  bool crop_selection = false;  // crop mode has a box to apply
  bool keys_free = true;        // no text field has the keys (Delete, Ctrl+Z, letters are its own)
  bool can_undo = false;
  bool can_redo = false;
  bool mono = false;  // a black and white page: contrast does not apply
  bool first = false;            // the page on show is the batch's first
  bool starts_document = false;  // it starts a document of the batch
  int pages = 0;      // in the batch
};

struct PageCommandStates {
  bool undo = false, redo = false;
  bool rotate = false;  // both quarter turns
  bool crop = false;    // auto-crop and crop mode (single-letter keys)
  bool contrast = false;
  bool remove = false, rename = false;
  bool apply_crop = false, cancel_crop = false;
  // The page clean-up commands (straighten, rotation by an angle).
  bool cleanup = false;
  // A new document from the page on show; it joins the one before again.
  bool split = false, join = false;
  // Combine sides and reverse order.
  bool arrange = false;
  friend bool operator==(const PageCommandStates&, const PageCommandStates&) = default;
};

PageCommandStates page_command_states(const PageCommandInput& in);

enum class Move { Left, Right, ToStart, ToEnd };
// Where the first of the chosen pages lands (-1: nothing chosen).
int move_target(Move move, const std::vector<int>& chosen, int size);
// A page dropped before the page at `before`: the pages that move (the
// chosen ones when it is one of them, else it alone) and where the first
// of them lands once they are out of the way.
std::pair<std::vector<int>, int> drop_move(const std::vector<int>& chosen, int page, int before);

// Rearranging many pages at once. Combining sides takes the first half of
// the pages as fronts and the second as backs (as a simplex feeder gives
// them: all fronts, then the stack turned over) and interleaves them.
enum class Arrange { CombineSides, CombineSidesReversed, Reverse };
// The pages an arrangement takes: the chosen ones when there are two or
// more, else the whole batch.
std::vector<int> arrange_scope(const std::vector<int>& chosen, int size);
// The batch's new order: the pages at `scope` (ascending positions of
// `order`) rearranged among their own places, the others where they are.
// Empty when sides cannot be combined (an odd number of pages).
std::vector<PageId> arranged_order(Arrange how, const std::vector<PageId>& order, const std::vector<int>& scope);
// The message after an arrangement of `pages` pages, or of its refusal.
std::string arrange_text(Arrange how, int pages, bool refused);

// Asks before deleting `names` (the chosen pages' names).
Question delete_question(const std::vector<std::string>& names);
// The name a rename gives: `typed` without surrounding white space, or the
// old name when nothing is left.
std::string renamed(const std::string& typed, const std::string& old_name);

// Why a command left the page as it was. Its sentence is made in one place.
struct PageError {
  enum class Kind { NoMemory, Unreadable, NotReadBack };
  enum class Doing { Show, Rotate, Crop };
  Kind kind;
  Doing doing = Doing::Show;
  std::string page;  // the page's name
};
std::string page_error_text(const PageError& error);

// Runs `fn` with the selected page's image, at once when it is in memory or
// once read back from disk; nothing when the selection moved on or the
// owner of `handoff` went meanwhile. A page that cannot be read goes to
// `failed` instead.
void with_selected_image(Workspace& workspace, Handoff handoff,
                         std::function<void(int position, const ImagePtr& image)> fn,
                         std::function<void(const PageError& error)> failed);

// ---- the controller ----

class PageController {
 public:
  explicit PageController(Workspace& workspace);
  ~PageController();
  PageController(const PageController&) = delete;
  PageController& operator=(const PageController&) = delete;

  // "page.undo", "page.redo", "page.rotate-cw", "page.rotate-ccw",
  // "page.autocrop", "page.crop", "page.apply-crop", "page.cancel-crop",
  // "page.contrast", "page.delete", "page.rename", "page.move-left",
  // "page.move-right", "page.move-to-start", "page.move-to-end",
  // "page.split-document" (a new document starts at the page on show),
  // "page.join-document" (its document joins the one before).
  // "page.combine-sides", "page.combine-sides-reversed", "page.reverse-order"
  // and "page.undo-arrange" (the toast's Undo: the order before the last
  // arrangement, while the batch still has the order it gave).
  ActionGroup& actions() { return actions_; }
  const ActionGroup& actions() const { return actions_; }
  // The rules' verdict now (what the actions say).
  const PageCommandStates& states() const { return states_; }
  // A page on show and no crop mode: the clean-up commands may act.
  bool editing() const { return states_.cleanup; }
  bool has_page() const;

  // ---- what the window tells ----
  // The crop box exists or went (the preview draws it).
  void set_crop_selection(bool has_selection);
  // A text field has the keys, or no longer.
  void set_keys_free(bool free);
  // Shows the selected page: `preview` gets its display image.
  void show();

  // ---- crop mode (the box itself is the preview's) ----
  bool cropping() const { return cropping_; }
  void begin_crop();
  void cancel_crop();
  // Crops to the box the window answers with; leaves crop mode either way.
  // Also where Enter goes, with or without a box.
  void apply_crop();

  // ---- contrast ----
  // The slider moved to `value` (the window's popover); stored at once.
  void contrast_moved(double value);
  // The popover closed: the next opening starts a new entry.
  void contrast_closed();
  // The picture has not caught up with the slider yet.
  bool contrast_refresh_pending() const { return contrast_timer_ != 0; }
  // What happens once the slider has rested: thumbnail and preview follow
  // (the timer calls it; now, when called).
  void contrast_rested();

  // ---- pages ----
  // Asks to rename page `position` (the grid's double click).
  void rename(int position);
  // Deletes these pages now (already confirmed), with the toast.
  void remove(std::vector<int> positions);
  // The grid's drag and drop.
  void drop(int page, int before);
  // Combine sides or reverse order, as one step that undo-arrange takes back.
  void arrange(Arrange how);
  void undo_arrange();

  // ---- signals ----
  // The display image of the page on show (null: none).
  Signal<const ImagePtr&> preview;
  // States, crop mode or the page's name changed.
  Signal<> changed;
  // Crop mode starts (true: with a box) or ends.
  Signal<bool> crop_mode;
  // The window answers with the preview's crop box (none: no box).
  Signal<const std::function<void(std::optional<Box>)>&> crop_box;
  // The slider should show this value (not a move).
  Signal<double> contrast_value;
  // Open the contrast popover.
  Signal<> contrast_opened;
  // A command changed pages (pixels, contrast, or which there are).
  Signal<> pages_edited;
  // These pages should be the chosen ones (empty: none).
  Signal<const std::vector<int>&> choose;
  // Confirm a delete; name a page.
  Signal<const Question&> ask;
  Signal<const TextQuestion&> ask_text;

  // How long the slider must rest before the costly refresh (tests that
  // move it step by step on a slow machine lengthen it).
  void set_contrast_debounce_for_testing(unsigned ms) { contrast_debounce_ms_ = ms; }
 private:
  Batch& batch() const { return *workspace_.batch; }
  void update();
  void fail(const PageError& error);
  // Runs `fn` with the selected page's image, at once or once read back;
  // nothing when the selection moved on meanwhile.
  void with_selected_image(std::function<void(int position, const ImagePtr& image)> fn);
  // Replaces the selected page's image by `op` of it, as one undo step.
  void edit(PageError::Doing doing, std::function<ImagePtr(const ImagePtr&)> op);
  void undo(bool forward);
  void set_cropping(bool on);
  void open_contrast();
  void sync_contrast();
  void ask_delete();
  void move(Move move);
  void move_pages(const std::vector<int>& pages, int to);
  // Makes `order` the batch's order; `chosen` (ids) stay chosen.
  void put_in_order(const std::vector<PageId>& order, const std::vector<PageId>& chosen);

  Workspace& workspace_;
  ActionGroup actions_{"page"};
  Lifeline lifeline_;
  PageCommandStates states_;
  int batch_observer_ = 0;
  int selection_handler_ = 0;
  bool cropping_ = false;
  bool crop_selection_ = false;
  bool keys_free_ = true;
  // The popover is open and no slider move has left its undo entry yet.
  bool contrast_entry_pending_ = false;
  guint contrast_timer_ = 0;  // the refresh once the slider rests
  PageId contrast_page_ = 0;  // the page the slider last moved
  unsigned contrast_debounce_ms_ = kContrastDebounceMsDefault;
  // The last arrangement: the order before and the order it gave.
  std::vector<PageId> arrange_before_, arrange_after_;
};

}  // namespace scanner
