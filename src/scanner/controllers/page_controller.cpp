/*
 * Decides which page commands apply and carries them out on the workspace's selected or chosen
 * pages. Pure functions at the top work out enabled states, move targets, arrangements and message
 * text from plain values. PageController registers actions that use them, keeps the crop, key and
 * contrast state, and recomputes every action's enabled flag in update after any change to the
 * batch or the selection. Image edits go through with_selected_image, which gets the image
 * asynchronously and checks that the same page is still selected before acting. Later callbacks
 * hold a lifeline handoff and PageIds rather than positions.
 */
#include "scanner/controllers/page_controller.h"

#include <algorithm>
#include <new>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/image/autocrop.h"
#include "scanner/image/ops.h"

namespace scanner {

namespace {

// Slider stillness before preview and thumbnail are refreshed, in ms.

// The text without leading and trailing white space (Unicode spaces too).
std::string trim(const std::string& text) {
  // The text is walked one UTF-8 character at a time from both ends using GLib. Text made only of
  // spaces gives "".
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // At begin, g_utf8_find_prev_char returns null, which ends the loop.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace

// ---- rules ----

PageCommandStates page_command_states(const PageCommandInput& in) {
  PageCommandStates s;
  // In crop mode only Apply and Cancel act; the other commands wait.
  const bool editing = in.page && !in.cropping;
  // Keys a text field uses itself must reach it, not the page.
  const bool keyed = editing && in.keys_free;
  s.undo = keyed && in.can_undo;
  s.redo = keyed && in.can_redo;
  s.remove = keyed;
  s.rename = keyed;
  // Rotate and cleanup only need a page outside crop mode, so they stay enabled while a text field
  // holds the keys.
  s.rotate = editing;
  s.crop = keyed;
  // Contrast is not offered for Mono1 pages.
  s.contrast = keyed && !in.mono;
  s.cleanup = editing;
  // Split needs a page that is not first and does not already start a document; join needs the
  // opposite. On page 0, neither applies.
  s.split = editing && !in.first && !in.starts_document;
  s.join = editing && !in.first && in.starts_document;
  s.apply_crop = in.cropping && in.crop_selection;
  s.cancel_crop = in.cropping;
  // Arranging needs at least two pages and no crop in progress.
  s.arrange = in.pages >= 2 && !in.cropping;
  return s;
}

int move_target(Move move, const std::vector<int>& chosen, int size) {
  // An empty choice gives -1, which move treats as nothing to do. Otherwise only the first chosen
  // position is used: Left stops at 0, Right is one past it, and ToEnd is size.
  if (chosen.empty()) return -1;
  switch (move) {
    case Move::Left:
      return std::max(0, chosen.front() - 1);
    case Move::Right:
      return chosen.front() + 1;
    case Move::ToStart:
      return 0;
    case Move::ToEnd:
      return size;
  }
  return -1;
}

std::pair<std::vector<int>, int> drop_move(const std::vector<int>& chosen, int page, int before) {
  std::vector<int> moving = chosen;
  // Dragging a page that is not among the chosen ones moves only that page.
  if (std::find(moving.begin(), moving.end(), page) == moving.end()) moving = {page};
  // Where the first moved page lands once the moved ones are out of the way.
  const int ahead = static_cast<int>(std::count_if(moving.begin(), moving.end(), [&](int p) { return p < before; }));
  // For example, moving {1, 2} before 5: both lie ahead of 5, so the first one lands at 5 - 2 = 3.
  return {std::move(moving), before - ahead};
}

std::vector<int> arrange_scope(const std::vector<int>& chosen, int size) {
  std::vector<int> scope;
  // Only positions inside the batch count; they are sorted and duplicates removed.
  for (int p : chosen)
    if (p >= 0 && p < size) scope.push_back(p);
  std::sort(scope.begin(), scope.end());
  scope.erase(std::unique(scope.begin(), scope.end()), scope.end());
  // Fewer than two valid positions mean the whole batch. For example, chosen {3} with size 4 gives
  // {0, 1, 2, 3}, and a size of 0 or less gives an empty scope.
  if (scope.size() >= 2) return scope;
  scope.resize(static_cast<std::size_t>(std::max(size, 0)));
  for (int i = 0; i < size; ++i) scope[static_cast<std::size_t>(i)] = i;
  return scope;
}

// Only the positions in scope are changed; every other entry of order stays where it is.
std::vector<PageId> arranged_order(Arrange how, const std::vector<PageId>& order, const std::vector<int>& scope) {
  const std::size_t n = scope.size();
  std::vector<PageId> taken;
  for (int p : scope) taken.push_back(order.at(static_cast<std::size_t>(p)));
  std::vector<PageId> placed;
  if (how == Arrange::Reverse) {
    placed.assign(taken.rbegin(), taken.rend());
  } else {
    // Combining needs an odd count to fail here: it returns an empty order, which arrange reports
    // as refused.
    if (n % 2 != 0) return {};
    const std::size_t half = n / 2;
    for (std::size_t i = 0; i < half; ++i) {
      placed.push_back(taken[i]);
      // With taken A B C D, CombineSides pairs the first half with the second half, giving A C B
      // D. The reversed form reads the second half backwards, giving A D B C.
      placed.push_back(how == Arrange::CombineSidesReversed ? taken[n - 1 - i] : taken[half + i]);
    }
  }
  std::vector<PageId> result = order;
  for (std::size_t i = 0; i < n; ++i) result[static_cast<std::size_t>(scope[i])] = placed[i];
  return result;
}

std::string arrange_text(Arrange how, int pages, bool refused) {
  const auto n = static_cast<unsigned long>(pages);
  if (refused)
    return format_message(ngettext("Cannot combine sides of %1$d page: fronts and backs must come in pairs",
                                   "Cannot combine sides of %1$d pages: fronts and backs must come in pairs", n),
                          pages);
  if (how == Arrange::Reverse)
    return format_message(ngettext("Reversed the order of %1$d page", "Reversed the order of %1$d pages", n), pages);
  return format_message(ngettext("Combined the sides of %1$d page", "Combined the sides of %1$d pages", n), pages);
}

Question delete_question(const std::vector<std::string>& names) {
  Question q;
  // One name is shown in the question; more are only counted. ask_delete never passes an empty
  // list.
  if (names.size() == 1) {
    q.heading = _("Delete page");
    q.body = format_message(_("Remove %1$s from the batch?"), names.front().c_str());
  } else {
    q.heading = _("Delete pages");
    q.body = format_message(ngettext("Remove %1$zu selected page from the batch?",
                                     "Remove %1$zu selected pages from the batch?", names.size()),
                            names.size());
  }
  q.accept_id = "delete";
  q.accept_label = _("Delete");
  return q;
}

std::string renamed(const std::string& typed, const std::string& old_name) {
  // Blank input keeps the old name. For example, "  " keeps old_name, while "  Invoice " gives
  // "Invoice".
  std::string name = trim(typed);
  return name.empty() ? old_name : name;
}

std::string page_error_text(const PageError& error) {
  switch (error.kind) {
    case PageError::Kind::Unreadable:
      return format_message(_("Page “%1$s” could not be read"), error.page.c_str());
    case PageError::Kind::NotReadBack:
      return _("This page could not be read back from disk");
    case PageError::Kind::NoMemory:
      switch (error.doing) {
        case PageError::Doing::Rotate:
          return _("Not enough memory to rotate this page");
        case PageError::Doing::Crop:
          return _("Not enough memory to crop this page");
        case PageError::Doing::Show:
          break;
      }
      // A NoMemory error while showing the page, the Show case, ends here.
      return _("Not enough memory to show this page");
  }
  return {};
}

void with_selected_image(Workspace& workspace, Handoff handoff, std::function<void(int, const ImagePtr&)> fn,
                         std::function<void(const PageError&)> failed) {
  Batch& batch = *workspace.batch;
  // Looks up the selected page and reports it at once if it is marked unreadable; otherwise it
  // asks the batch for the image. fn receives the page's position at the time the image arrives.
  const int position = workspace.selected();
  if (!batch.valid(position)) return;
  const PageId id = batch.page(position).id;
  if (batch.unreadable(position)) {
    failed({PageError::Kind::Unreadable, PageError::Doing::Show, batch.page(position).name});
    return;
  }
  batch.with_image(id, [&workspace, id, handoff = std::move(handoff), fn = std::move(fn),
                        failed = std::move(failed)](ImagePtr image) {
    if (!handoff.owner_alive()) return;
    const Batch& batch = *workspace.batch;
    const int at = workspace.selected();
    // The result is dropped if the selection has moved to another page or the page has gone.
    if (!batch.valid(at) || batch.page(at).id != id) return;
    if (!image) {
      // A null image is reported as unreadable when the batch has that page marked so; otherwise
      // it could not be read back.
      if (batch.unreadable(at)) {
        failed({PageError::Kind::Unreadable, PageError::Doing::Show, batch.page(at).name});
      } else {
        failed({PageError::Kind::NotReadBack});
      }
      return;
    }
    fn(at, image);
  });
}

// ---- controller ----

PageController::PageController(Workspace& workspace) : workspace_(workspace) {
  actions_.add("undo", [this] { undo(false); });
  actions_.add("redo", [this] { undo(true); });
  actions_.add("rotate-cw", [this] {
    edit(PageError::Doing::Rotate, [](const ImagePtr& image) { return rotate_cw(image); });
  });
  actions_.add("rotate-ccw", [this] {
    edit(PageError::Doing::Rotate, [](const ImagePtr& image) { return rotate_ccw(image); });
  });
  // The entry is pushed even when there is nothing to trim.
  actions_.add("autocrop", [this] {
    edit(PageError::Doing::Crop, [](const ImagePtr& image) { return autocrop(image); });
  });
  actions_.add("crop", [this] { begin_crop(); });
  actions_.add("apply-crop", [this] { apply_crop(); });
  actions_.add("cancel-crop", [this] { cancel_crop(); });
  actions_.add("contrast", [this] { open_contrast(); });
  actions_.add("delete", [this] { ask_delete(); });
  actions_.add("rename", [this] { rename(workspace_.selected()); });
  actions_.add("move-left", [this] { move(Move::Left); });
  actions_.add("move-right", [this] { move(Move::Right); });
  actions_.add("move-to-start", [this] { move(Move::ToStart); });
  actions_.add("move-to-end", [this] { move(Move::ToEnd); });
  actions_.add("split-document", [this] {
    // An empty name marks the selected page as a document start, while join's nullopt clears that
    // mark. Both are checked again against states_ when the action runs.
    if (states_.split) batch().set_document_start(workspace_.selected(), std::string());
  });
  actions_.add("join-document", [this] {
    if (states_.join) batch().set_document_start(workspace_.selected(), std::nullopt);
  });
  actions_.add("combine-sides", [this] { arrange(Arrange::CombineSides); });
  actions_.add("combine-sides-reversed", [this] { arrange(Arrange::CombineSidesReversed); });
  actions_.add("reverse-order", [this] { arrange(Arrange::Reverse); });
  actions_.add("undo-arrange", [this] { undo_arrange(); });

  Batch::Observer observer;
  // Any change to the batch recomputes the enabled states.
  observer.items_changed = [this](int, int, int) { update(); };
  observer.page_changed = [this](int) { update(); };
  batch_observer_ = batch().observe(std::move(observer));
  selection_handler_ = workspace_.selection_changed.connect([this] {
    // A new selection ends crop mode before the states are recomputed.
    set_cropping(false);
    update();
  });
  update();
}

PageController::~PageController() {
  // The lifeline is cut first, so the owner_alive checks in pending callbacks fail. The debounce
  // timer is removed because its callback holds this raw pointer.
  lifeline_.cut();
  if (contrast_timer_) g_source_remove(contrast_timer_);
  batch().unobserve(batch_observer_);
  workspace_.selection_changed.disconnect(selection_handler_);
}

bool PageController::has_page() const { return batch().valid(workspace_.selected()); }

void PageController::update() {
  PageCommandInput in;
  in.page = has_page();
  in.cropping = cropping_;
  in.crop_selection = crop_selection_;
  in.keys_free = keys_free_;
  in.pages = batch().size();
  // With no page, the per-page inputs keep their defaults.
  if (in.page) {
    const Page& page = batch().page(workspace_.selected());
    in.can_undo = !page.undo_stack.empty();
    in.can_redo = !page.redo_stack.empty();
    in.mono = page.image->kind() == PixelKind::Mono1;
    in.first = workspace_.selected() == 0;
    in.starts_document = batch().starts_document(workspace_.selected());
  }
  states_ = page_command_states(in);
  actions_.set_enabled("undo", states_.undo);
  actions_.set_enabled("redo", states_.redo);
  actions_.set_enabled("delete", states_.remove);
  actions_.set_enabled("rename", states_.rename);
  for (const char* name : {"rotate-cw", "rotate-ccw"}) actions_.set_enabled(name, states_.rotate);
  for (const char* name : {"autocrop", "crop"}) actions_.set_enabled(name, states_.crop);
  actions_.set_enabled("contrast", states_.contrast);
  actions_.set_enabled("apply-crop", states_.apply_crop);
  actions_.set_enabled("cancel-crop", states_.cancel_crop);
  actions_.set_enabled("split-document", states_.split);
  actions_.set_enabled("join-document", states_.join);
  for (const char* name : {"combine-sides", "combine-sides-reversed", "reverse-order"})
    actions_.set_enabled(name, states_.arrange);
  // Undo of an arrangement only while the batch is still in its order.
  if (!arrange_after_.empty() && batch().order() != arrange_after_) arrange_before_.clear(), arrange_after_.clear();
  actions_.set_enabled("undo-arrange", !arrange_after_.empty() && !cropping_);
  changed.emit();
}

void PageController::fail(const PageError& error) { workspace_.fail(page_error_text(error)); }

void PageController::set_crop_selection(bool has_selection) {
  crop_selection_ = has_selection;
  update();
}

void PageController::set_keys_free(bool free) {
  if (free == keys_free_) return;
  keys_free_ = free;
  update();
}

void PageController::with_selected_image(std::function<void(int, const ImagePtr&)> fn) {
  scanner::with_selected_image(workspace_, lifeline_.handoff(), std::move(fn), [this](const PageError& error) {
    // A damaged page shows nothing, not the page shown before it.
    if (error.kind == PageError::Kind::Unreadable) preview.emit(nullptr);
    fail(error);
  });
}

void PageController::show() {
  with_selected_image([this](int position, const ImagePtr& image) {
    ImagePtr shown;
    try {
      // display_image applies the page's contrast to its image. On a bad_alloc, nothing is
      // emitted.
      shown = display_image(image, batch().page(position).contrast);
    } catch (const std::bad_alloc&) {
      fail({PageError::Kind::NoMemory, PageError::Doing::Show});
      return;
    }
    preview.emit(shown);
  });
}

void PageController::edit(PageError::Doing doing, std::function<ImagePtr(const ImagePtr&)> op) {
  with_selected_image([this, doing, op = std::move(op)](int position, const ImagePtr& image) {
    ImagePtr edited;
    try {
      edited = op(image);
    } catch (const std::bad_alloc&) {
      // A bad_alloc leaves the page unchanged and pushes no history entry.
      fail({PageError::Kind::NoMemory, doing});
      return;
    }
    // The batch makes the thumbnail with the change.
    batch().edit(position, std::move(edited));
    // Slider moves after another edit make an entry of their own.
    contrast_entry_pending_ = true;
    pages_edited.emit();
    // This refreshes the preview from the edited image.
    show();
  });
}

void PageController::undo(bool forward) {
  if (!has_page()) return;
  const int position = workspace_.selected();
  // Nothing happens when the batch reports no step to take.
  if (!(forward ? batch().redo(position) : batch().undo(position))) return;
  pages_edited.emit();
  show();
  // The slider is set back to the restored page's contrast.
  sync_contrast();
}

// ---- crop mode ----

void PageController::set_cropping(bool on) {
  if (on == cropping_) return;
  cropping_ = on;
  // Leaving crop mode also drops the selection flag, so apply-crop stays disabled until a new
  // selection is reported.
  if (!on) crop_selection_ = false;
  crop_mode.emit(on);
  update();
}

void PageController::begin_crop() {
  if (!has_page()) return;
  set_cropping(true);
}

void PageController::cancel_crop() { set_cropping(false); }

void PageController::apply_crop() {
  if (!cropping_) return;
  std::optional<Box> box;
  // box is read right after emit, so an answer only counts if it comes during the emit. With no
  // answer, crop mode simply ends.
  crop_box.emit([&box](std::optional<Box> answer) { box = answer; });
  // The preview shows the display image, which has the stored image's
  // size, so its box fits the stored image as it is. A box of the whole
  // page crops nothing: no history entry.
  bool whole = false;
  if (box && has_page()) {
    const StoredImagePtr& stored = batch().page(workspace_.selected()).image;
    // For example, on a 2000 × 3000 page, the box {0, 0, 2000, 3000} is the whole page.
    whole = *box == Box{0, 0, stored->width(), stored->height()};
  }
  if (box && !whole && has_page()) {
    edit(PageError::Doing::Crop, [box = *box](const ImagePtr& image) { return crop(image, box); });
  }
  // Crop mode ends whether or not a crop was made.
  set_cropping(false);
}

// ---- contrast ----

void PageController::sync_contrast() {
  if (!has_page()) return;
  contrast_value.emit(batch().page(workspace_.selected()).contrast);
  // The next move starts a new entry from the state shown now.
  contrast_entry_pending_ = true;
}

void PageController::open_contrast() {
  if (!states_.contrast) return;
  // The entry comes with the first real change: only looking leaves none.
  sync_contrast();
  contrast_opened.emit();
}

void PageController::contrast_closed() { contrast_entry_pending_ = false; }

void PageController::contrast_moved(double value) {
  if (!has_page()) return;
  const int position = workspace_.selected();
  // A value equal to the stored one changes nothing and pushes no entry.
  if (value == batch().page(position).contrast) return;
  if (contrast_entry_pending_) {
    // One entry for all the moves of one opening: Undo returns to before it.
    batch().push_undo(position);
    contrast_entry_pending_ = false;
  }
  batch().set_contrast(position, value);
  // The page is remembered by id, because the delayed refresh may run after the selection has
  // moved.
  contrast_page_ = batch().page(position).id;
  // The costly refresh waits until the slider has been still for a while.
  if (contrast_timer_) g_source_remove(contrast_timer_);
  // Every move restarts the timer. Its callback clears the id first, so contrast_rested does not
  // remove a source that is already finishing.
  contrast_timer_ = g_timeout_add(
      contrast_debounce_ms_,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageController*>(data);
        self->contrast_timer_ = 0;
        self->contrast_rested();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageController::contrast_rested() {
  // If called while the timer is still pending, the timer is removed so the refresh runs only
  // once.
  if (contrast_timer_) {
    g_source_remove(contrast_timer_);
    contrast_timer_ = 0;
  }
  // The page the slider moved, which may no longer be on show.
  const int moved = batch().position_of(contrast_page_);
  // contrast_settled is only called for a page still in the batch, while show works on whichever
  // page is selected now.
  if (moved >= 0) batch().contrast_settled(moved);
  pages_edited.emit();
  show();
}

// ---- deleting, renaming, moving ----

void PageController::ask_delete() {
  std::vector<int> chosen = workspace_.chosen();
  if (chosen.empty()) return;
  std::vector<std::string> names;
  // Names and ids are taken now, from the choice as it is when the question is asked.
  for (int p : chosen) names.push_back(batch().page(p).name);
  Question q = delete_question(names);
  // The pages, not their places: the batch may change while the user reads.
  std::vector<PageId> ids;
  for (int p : chosen) ids.push_back(batch().page(p).id);
  q.answer = [this, handoff = lifeline_.handoff(), ids = std::move(ids)](bool accepted) {
    // Pages deleted while the question was open are skipped by the position_of check.
    if (!accepted || !handoff.owner_alive()) return;
    std::vector<int> positions;
    for (PageId id : ids)
      if (const int p = batch().position_of(id); p >= 0) positions.push_back(p);
    if (!positions.empty()) remove(std::move(positions));
  };
  ask.emit(q);
}

void PageController::remove(std::vector<int> positions) {
  if (positions.empty()) return;
  // Sorting makes positions.front() the first deleted place.
  std::sort(positions.begin(), positions.end());
  const int removed = batch().remove(positions);
  workspace_.tell(format_message(ngettext("Deleted %1$d page", "Deleted %1$d pages", removed), removed));
  pages_edited.emit();
  // The page that moved into the first deleted place, or the new last one.
  if (batch().empty()) {
    choose.emit({});
  } else {
    // For example, deleting {2, 5} from 7 pages chooses 2, which now holds the old page 3.
    // Deleting {3, 4} from 5 pages chooses min(3, 2) = 2.
    choose.emit({std::min(positions.front(), batch().size() - 1)});
  }
}

void PageController::rename(int position) {
  if (!batch().valid(position)) return;
  TextQuestion q;
  q.heading = _("Rename page");
  q.body = _("Enter a new name for this page");
  q.text = batch().page(position).name;
  q.accept_id = "rename";
  q.accept_label = _("Rename");
  // The answer finds the page by id, so a page that moved is renamed at its new place, and one
  // that was removed is left alone.
  const PageId id = batch().page(position).id;
  q.answer = [this, handoff = lifeline_.handoff(), id](const std::string& typed) {
    if (!handoff.owner_alive()) return;
    const int at = batch().position_of(id);
    if (at < 0) return;
    const std::string name = renamed(typed, batch().page(at).name);
    batch().rename(at, name);
    workspace_.tell(format_message(_("Renamed to %1$s"), name.c_str()));
  };
  ask_text.emit(q);
}

void PageController::move(Move m) {
  const std::vector<int> chosen = workspace_.chosen();
  const int to = move_target(m, chosen, batch().size());
  // A target of -1 means there is nothing chosen to move.
  if (to >= 0) move_pages(chosen, to);
}

void PageController::drop(int page, int before) {
  auto [moving, to] = drop_move(workspace_.chosen(), page, before);
  move_pages(moving, to);
}

void PageController::move_pages(const std::vector<int>& pages, int to) {
  // The batch returns the new positions of the moved pages. An empty result means nothing moved,
  // and the choice is left as it is.
  const std::vector<int> now = batch().move(pages, to);
  // The moved pages stay chosen; the grid follows the batch.
  if (!now.empty()) choose.emit(now);
}

void PageController::arrange(Arrange how) {
  if (!states_.arrange) return;
  const std::vector<PageId> before = batch().order();
  const std::vector<int> scope = arrange_scope(workspace_.chosen(), batch().size());
  const int pages = static_cast<int>(scope.size());
  const std::vector<PageId> after = arranged_order(how, before, scope);
  // Only combining an odd number of pages gets here.
  if (after.empty()) {
    workspace_.tell(arrange_text(how, pages, true));
    return;
  }
  std::vector<PageId> chosen;
  // The choice is held by id before reordering, so it follows the pages to their new places.
  for (int p : workspace_.chosen()) chosen.push_back(before.at(static_cast<std::size_t>(p)));
  put_in_order(after, chosen);
  // These are set after put_in_order, which clears them, and before update, so update finds the
  // batch in arrange_after_ order and keeps the undo enabled.
  arrange_before_ = before;
  arrange_after_ = after;
  update();
  // The notice offers an Undo button that runs page.undo-arrange.
  workspace_.tell(Notice{arrange_text(how, pages, false), _("Undo"), "page.undo-arrange"});
}

void PageController::undo_arrange() {
  // Undo works only while the order is exactly what the arrangement produced.
  if (arrange_after_.empty() || batch().order() != arrange_after_) return;
  // The old order is moved out before the vectors are cleared.
  const std::vector<PageId> before = std::move(arrange_before_);
  arrange_before_.clear();
  arrange_after_.clear();
  std::vector<PageId> chosen;
  for (int p : workspace_.chosen()) chosen.push_back(batch().page(p).id);
  put_in_order(before, chosen);
  update();
}

void PageController::put_in_order(const std::vector<PageId>& order, const std::vector<PageId>& chosen) {
  // Cleared first: the batch's change would otherwise find the old order gone.
  arrange_before_.clear();
  arrange_after_.clear();
  // If the batch refuses the order, the choice is left unchanged.
  if (!batch().arrange(order)) return;
  std::vector<int> now;
  for (PageId id : chosen)
    if (const int p = batch().position_of(id); p >= 0) now.push_back(p);
  // Positions are sorted before they become the new choice.
  std::sort(now.begin(), now.end());
  if (!now.empty()) choose.emit(now);
}

}  // namespace scanner
