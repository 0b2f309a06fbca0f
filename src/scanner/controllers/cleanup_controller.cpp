#include "scanner/controllers/cleanup_controller.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/base/worker.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/image/cleanup.h"

namespace scanner {

namespace {

Rgb as_rgb(const PixelValue& value, PixelKind kind) {
  if (kind == PixelKind::Gray8) return {value[0], value[0], value[0]};
  return {value[0], value[1], value[2]};
}

}  // namespace

Question remove_blank_question(int count) {
  Question q;
  q.heading = _("Remove blank pages");
  q.body = format_message(ngettext("Found %d blank page. Remove it from the batch?",
                                   "Found %d blank pages. Remove them from the batch?", count),
                          count);
  q.accept_id = "remove";
  q.accept_label = _("Remove");
  return q;
}

CleanupController::CleanupController(Workspace& workspace) : workspace_(workspace) {
  actions_.add("straighten", [this] { straighten(); });
  actions_.add("remove-blank-pages", [this] { find_blank(); });
  actions_.add("fine-rotate", [this] {
    if (editing_) fine_open.emit();
  });
  update();
}

CleanupController::~CleanupController() {
  lifeline_.cut();
  if (fine_timer_) g_source_remove(fine_timer_);
}

void CleanupController::update() {
  actions_.set_enabled("straighten", editing_ && !straightening_);
  actions_.set_enabled("remove-blank-pages", !finding_blank_);
  actions_.set_enabled("fine-rotate", editing_ && keys_free_);
  changed.emit();
}

void CleanupController::set_editing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  update();
}

void CleanupController::set_keys_free(bool free) {
  if (free == keys_free_) return;
  keys_free_ = free;
  update();
}

int CleanupController::page_of(const StoredImagePtr& image) const {
  for (int i = 0; i < batch().size(); ++i)
    if (batch().page(i).image == image) return i;
  return -1;
}

void CleanupController::set_page_image(int index, ImagePtr image, bool push) {
  if (push) {
    batch().edit(index, image);
  } else {
    batch().replace(index, image);
  }
  // The batch made the thumbnail; the preview shows the page unless the
  // popover's turned stand-in is on show.
  if (index == workspace_.selected() && !(fine_ && fine_->open)) {
    try {
      preview.emit(display_image(image, batch().page(index).contrast));
    } catch (const std::bad_alloc&) {
      // The page changed; only the preview is behind until it is shown again.
    }
  }
  pages_edited.emit();
}

// ---- arriving pages ----

ArrivalCleanup CleanupController::arrival_options(int resolution) const {
  return {workspace_.settings.straighten_automatically, workspace_.settings.skip_blank_pages, resolution};
}

void CleanupController::note_skipped() { ++skipped_; }

void CleanupController::report_skipped() {
  if (skipped_ == 0) return;
  workspace_.tell(format_message(ngettext("Skipped %d blank page", "Skipped %d blank pages", skipped_), skipped_));
  skipped_ = 0;
}

// ---- straighten ----

void CleanupController::straighten() {
  if (!editing_ || straightening_) return;
  // The shortcut works with the popover open: its edit ends first.
  if (fine_ && fine_->open) fine_close.emit();
  // Pixels on disk are read back first; the page must still be on show then.
  with_selected_image(
      workspace_, lifeline_.handoff(),
      [this](int position, const ImagePtr& image) {
        StoredImagePtr original = batch().page(position).image;
        // One at a time: a second press waits for the first result.
        straightening_ = true;
        update();
        run_in_thread("straighten", [handoff = lifeline_.handoff(), image = ImagePtr(image),
                                     original = std::move(original), this]() mutable {
          std::optional<Straightened> result;
          try {
            result = scanner::straighten(image);
            // Already level: the page is left as it is.
            if (result && result->image == image) result->image = nullptr;
          } catch (const std::exception&) {
            // Out of memory: handled as a page without an angle; nothing changes.
          }
          image.reset();
          handoff.post([this, original = std::move(original), result = std::move(result)]() mutable {
            straightened(std::move(original), std::move(result));
          });
        });
      },
      [this](const PageError& error) {
        if (error.kind == PageError::Kind::Unreadable) preview.emit(nullptr);
        workspace_.fail(page_error_text(error));
      });
}

void CleanupController::straightened(StoredImagePtr original, std::optional<Straightened> result) {
  straightening_ = false;
  update();
  if (!result) {
    workspace_.tell(_("No text lines found to straighten by"));
    return;
  }
  // A page edited or deleted meanwhile keeps what the user did to it.
  const int index = page_of(original);
  if (index < 0) return;
  if (!result->image) {
    workspace_.tell(_("The page is already straight"));
    return;
  }
  set_page_image(index, std::move(result->image), true);
}

// ---- rotation by a few degrees ----

void CleanupController::fine_opened(const ImagePtr& shown) {
  const int selected = workspace_.selected();
  if (!batch().valid(selected)) return;
  const Page& page = batch().page(selected);
  // Opened again before the last turn landed: the same edit goes on.
  if (fine_ && page.image == fine_->handle) {
    fine_->open = true;
    return;
  }
  end_fine();
  FineSession session;
  session.id = ++fine_sessions_;
  session.handle = page.image;
  // The page on show is held in memory; until it is back from the disk,
  // the first turn waits for it (see apply_fine_angle).
  session.base = session.current = page.image->peek();
  if (shown) session.paper = as_rgb(paper_colour(shown), shown->kind());
  fine_ = session;
  fine_angle_ = 0.0;
  fine_angle.emit(0.0);
}

void CleanupController::fine_moved(double angle) {
  if (!fine_) return;
  fine_angle_ = angle;
  // The preview turns at once; the page itself once the slider rests.
  view_rotation.emit(angle, fine_->paper);
  if (fine_timer_) g_source_remove(fine_timer_);
  fine_timer_ = g_timeout_add(
      kFineRotateDebounceMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CleanupController*>(data);
        self->fine_timer_ = 0;
        self->apply_fine_angle();
        return G_SOURCE_REMOVE;
      },
      this);
}

void CleanupController::apply_fine_angle() {
  if (!fine_) return;
  if (!fine_->base) {
    const int index = page_of(fine_->handle);
    if (index < 0) return;
    fine_->waiting = true;
    batch().with_image(batch().page(index).id, [this, handoff = lifeline_.handoff(), session = fine_->id,
                                                handle = fine_->handle](ImagePtr image) {
      if (!handoff.owner_alive() || !fine_ || fine_->id != session) return;
      if (!image || page_of(handle) < 0) {
        fine_->waiting = false;
        end_fine();
        return;
      }
      fine_->base = fine_->current = std::move(image);
      apply_fine_angle();
    });
    return;
  }
  const unsigned request = ++fine_->requested;
  fine_->waiting = true;
  run_in_thread("fine rotation", [this, handoff = lifeline_.handoff(), base = fine_->base, angle = fine_angle_,
                                  session = fine_->id, request] {
    ImagePtr turned;
    try {
      turned = rotate_angle(base, angle);
    } catch (const std::exception&) {
      // Out of memory: the page stays as it was.
    }
    handoff.post([this, session, request, turned = std::move(turned)]() mutable {
      fine_turned(session, request, std::move(turned));
    });
  });
}

void CleanupController::fine_turned(unsigned session, unsigned request, ImagePtr turned) {
  // Only the newest turn of the running edit lands.
  if (!fine_ || fine_->id != session || fine_->requested != request) return;
  fine_->waiting = false;
  const int index = page_of(fine_->handle);
  if (index < 0 || !turned) {
    // The page was edited or deleted meanwhile (or memory ran out).
    end_fine();
    return;
  }
  if (turned != fine_->current) {
    // The first turn of an edit leaves its one undo entry.
    set_page_image(index, turned, !fine_->pushed);
    fine_->pushed = true;
    fine_->current = std::move(turned);
    fine_->handle = batch().page(index).image;
  }
  if (!fine_->open) end_fine();
}

void CleanupController::fine_closed() {
  if (!fine_) return;
  fine_->open = false;
  if (fine_timer_) {
    // The slider's last position still counts.
    g_source_remove(fine_timer_);
    fine_timer_ = 0;
    apply_fine_angle();
  }
  if (fine_ && !fine_->waiting) end_fine();
}

void CleanupController::end_fine() {
  if (!fine_) return;
  fine_.reset();
  // Swap the turned stand-in for the page itself.
  fine_ended.emit();
}

// ---- blank pages ----

void CleanupController::find_blank() {
  if (batch().empty()) {
    workspace_.tell(_("No blank pages found"));
    return;
  }
  finding_blank_ = true;
  update();
  // Pages on disk are read back one at a time on the worker.
  run_in_thread("blank pages", [this, handoff = lifeline_.handoff(), pages = batch().snapshot()] {
    std::vector<StoredImagePtr> blank;
    for (const PageSnapshot& page : pages) {
      try {
        if (is_blank(page.image->load(), page.resolution)) blank.push_back(page.image);
      } catch (const std::exception&) {
        // Unreadable or too large for memory now: not offered.
      }
    }
    handoff.post([this, blank = std::move(blank)]() mutable { blank_found(std::move(blank)); });
  });
}

void CleanupController::blank_found(std::vector<StoredImagePtr> blank) {
  finding_blank_ = false;
  update();
  // Pages edited or deleted meanwhile are not offered.
  std::erase_if(blank, [&](const StoredImagePtr& i) { return page_of(i) < 0; });
  if (blank.empty()) {
    workspace_.tell(_("No blank pages found"));
    return;
  }
  Question q = remove_blank_question(static_cast<int>(blank.size()));
  q.answer = [this, handoff = lifeline_.handoff(), blank = std::move(blank)](bool accepted) {
    if (!accepted || !handoff.owner_alive()) return;
    std::vector<int> positions;
    for (const StoredImagePtr& image : blank)
      if (const int index = page_of(image); index >= 0) positions.push_back(index);
    if (!positions.empty()) remove_pages.emit(positions);
  };
  ask.emit(q);
}

}  // namespace scanner
