// The window's page clean-up commands: Straighten, rotation by a few
// degrees in a popover, Remove blank pages, and the hooks the scan flow
// calls for arriving pages. Owned by the window (ScannerWindow::_cleanup);
// all image work runs on worker threads and lands through the window's
// main-loop callbacks, dropped when the page changed meanwhile.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "scanner/document/stored_image.h"
#include "scanner/image/image.h"
#include "scanner/image/page_cleanup.h"
#include "scanner/ui/compat.h"

namespace scanner {

class ScannerWindow;

// Slider stillness before the page itself is turned, in ms.
inline constexpr guint kFineRotateDebounceMs = 150;
// The slider's range and step, degrees.
inline constexpr double kFineRotateLimit = 15.0;
inline constexpr double kFineRotateStep = 0.1;

class CleanupCommands {
 public:
  explicit CleanupCommands(ScannerWindow& window);
  ~CleanupCommands();
  CleanupCommands(const CleanupCommands&) = delete;
  CleanupCommands& operator=(const CleanupCommands&) = delete;

  // The action bar's Straighten and fine rotation buttons (made once).
  GtkWidget* straighten_button();
  GtkWidget* fine_rotate_button();
  // Adds "win.straighten" and "win.remove-blank-pages".
  void add_actions();
  // A Straighten runs; the window keeps its action off meanwhile.
  bool straightening() const { return _straightening; }

  // ---- arriving pages (the scan flow calls these on the main loop) ----
  // The user's clean-up choices for a scan starting now at `resolution`.
  ArrivalCleanup arrival_options(int resolution) const;
  // One blank page left out; report_skipped toasts the count so far (if
  // any) and starts counting afresh: once per scan or feeder batch.
  void note_skipped();
  void report_skipped();

  // ---- straighten ----
  void on_straighten(GSimpleAction* action, GVariant* parameter);
  // `original`: the page's image the result was made from.
  void _straighten_done(StoredImagePtr original, std::optional<Straightened> result);

  // ---- rotation by a few degrees ----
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
  void _on_fine_shown(GtkWidget* popover);
  void _on_fine_closed(GtkPopover* popover);
  void _on_fine_angle_changed(GtkRange* scale);
  void _on_fine_reset(GtkButton* button);
  gboolean _apply_fine_angle();
  void _fine_turned(unsigned session, unsigned request, ImagePtr turned);
  void _end_fine_session();

  // ---- blank pages ----
  void on_remove_blank_pages(GSimpleAction* action, GVariant* parameter);
  void _blank_pages_found(std::vector<StoredImagePtr> blank);
  void _remove_blank_response(AlertDialog* dialog, const char* response, std::vector<StoredImagePtr> blank);

  template <auto Method>
  GSimpleAction* add_action(const char* name);
  void _on_window_destroy(GtkWidget* window);
  // The position of the page whose image is `image`, or -1.
  int _page_of(const StoredImagePtr& image) const;
  // Replaces page `index`'s image as one undoable edit (no entry when
  // `push` is false: the session already has one) and refreshes its views.
  void _set_page_image(int index, ImagePtr image, bool push);

  // ---- widgets (owned by the window's tree) ----
  ScannerWindow& _w;
  GtkWidget* _straighten_button = nullptr;
  GtkWidget* _fine_button = nullptr;  // a GtkMenuButton owning the popover
  GtkPopover* _fine_popover = nullptr;
  GtkAdjustment* _fine_adjustment = nullptr;
  GSimpleAction* _act_straighten = nullptr;
  GSimpleAction* _act_remove_blank = nullptr;

  // ---- state ----
  std::optional<FineSession> _fine;
  unsigned _fine_sessions = 0;
  guint _fine_debounce = 0;  // timer source id, 0 when none
  bool _syncing_slider = false;
  int _skipped = 0;
  bool _straightening = false;
};

}  // namespace scanner
