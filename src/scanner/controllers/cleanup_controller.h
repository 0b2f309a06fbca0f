// Page clean-up commands: Straighten, rotation by a few degrees (a slider
// in the window's popover), Remove blank pages, and the clean-up choices
// for arriving pages. Owns their state and actions ("cleanup.straighten",
// "cleanup.remove-blank-pages"). All image work runs on workers and lands
// through a Handoff, dropped when the page changed meanwhile (see
// page_controller.h for the rule).
#pragma once

#include <glib.h>

#include <optional>
#include <vector>

#include "scanner/base/main_loop.h"
#include "scanner/base/signal.h"
#include "scanner/controllers/action_group.h"
#include "scanner/controllers/question.h"
#include "scanner/controllers/workspace.h"
#include "scanner/document/stored_image.h"
#include "scanner/image/image.h"
#include "scanner/image/page_cleanup.h"

namespace scanner {

// Slider stillness before the page itself is turned, in ms.
inline constexpr guint kFineRotateDebounceMs = 150;
// The slider's range and step, degrees.
inline constexpr double kFineRotateLimit = 15.0;
inline constexpr double kFineRotateStep = 0.1;

// Asks before removing `count` blank pages.
Question remove_blank_question(int count);

class CleanupController {
 public:
  explicit CleanupController(Workspace& workspace);
  ~CleanupController();
  CleanupController(const CleanupController&) = delete;
  CleanupController& operator=(const CleanupController&) = delete;

  ActionGroup& actions() { return actions_; }
  const ActionGroup& actions() const { return actions_; }

  // A page is on show and no other mode holds it (crop mode): the window
  // passes on what the page commands say.
  void set_editing(bool editing);
  // A text field has the keys, or no longer ("cleanup.fine-rotate" has a
  // single-letter key).
  void set_keys_free(bool free);
  // The fine rotation button follows this (a menu button has no action).
  bool fine_enabled() const { return editing_; }
  // A Straighten runs; its action is off meanwhile.
  bool straightening() const { return straightening_; }

  // ---- arriving pages (the scan flow calls these on the main loop) ----
  // The user's clean-up choices for a scan starting now at `resolution`.
  ArrivalCleanup arrival_options(int resolution) const;
  // One blank page left out; report_skipped tells the count so far (if
  // any) and starts counting afresh: once per scan or feeder batch.
  void note_skipped();
  void report_skipped();

  // ---- rotation by a few degrees ----
  // The popover opened over the page on show, whose display image `shown`
  // gives the paper colour for the corners.
  void fine_opened(const ImagePtr& shown);
  void fine_moved(double angle);
  void fine_closed();
  // An edit by the slider is running: the popover is open, or its last
  // turn has not landed yet.
  bool fine_running() const { return fine_.has_value(); }

  // ---- signals ----
  Signal<> changed;
  // The page on show changed: its display image (the preview shows it).
  Signal<const ImagePtr&> preview;
  // The preview turns its picture by an angle at once (0: as it is).
  Signal<double, Rgb> view_rotation;
  // The turned stand-in gives way to the page itself (the window shows it).
  Signal<> fine_ended;
  // The slider should show this angle (not a move).
  Signal<double> fine_angle;
  // The popover should close (a Straighten ends the running turn first).
  Signal<> fine_close;
  // The popover should open ("cleanup.fine-rotate", its key).
  Signal<> fine_open;
  // A command changed pages.
  Signal<> pages_edited;
  // Confirm removing blank pages; these pages go (the page commands delete them).
  Signal<const Question&> ask;
  Signal<const std::vector<int>&> remove_pages;

 private:
  // One opening of the popover for one page: the slider turns `base`;
  // `current` is what the session last put on the page, `handle` the
  // page's image that holds it.
  struct FineSession {
    unsigned id = 0;
    ImagePtr base, current;
    StoredImagePtr handle;
    Rgb paper{255, 255, 255};
    unsigned requested = 0;  // turns started; only the newest lands
    bool waiting = false;    // the newest turn has not landed yet
    bool pushed = false;     // the page's undo entry for this session exists
    bool open = true;
  };

  Batch& batch() const { return *workspace_.batch; }
  void update();
  void straighten();
  void straightened(StoredImagePtr original, std::optional<Straightened> result);
  void apply_fine_angle();
  void fine_turned(unsigned session, unsigned request, ImagePtr turned);
  void end_fine();
  void find_blank();
  void blank_found(std::vector<StoredImagePtr> blank);
  // The position of the page whose image is `image`, or -1.
  int page_of(const StoredImagePtr& image) const;
  // Replaces page `index`'s image as one undoable edit (no entry when
  // `push` is false: the session already has one) and refreshes its views.
  void set_page_image(int index, ImagePtr image, bool push);

  Workspace& workspace_;
  ActionGroup actions_{"cleanup"};
  Lifeline lifeline_;
  bool editing_ = false;
  bool keys_free_ = true;
  bool straightening_ = false;
  bool finding_blank_ = false;
  int skipped_ = 0;
  std::optional<FineSession> fine_;
  unsigned fine_sessions_ = 0;
  double fine_angle_ = 0.0;
  guint fine_timer_ = 0;  // timer source id, 0 when none
};

}  // namespace scanner
