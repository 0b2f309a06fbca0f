// Printing: the GTK print dialog for the pages the export controller hands
// over; each sheet is drawn by export/print_page (one page per sheet,
// scaled to fit and anchored at the top-left).
#include <new>
#include <utility>

#include "scanner/ui/pagelist.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/pixbuf.h"
#include "scanner/base/main_loop.h"
#include "scanner/base/worker.h"
#include "scanner/export/print_page.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// The pages of one job, alive as long as the operation's handler.
struct PrintJob {
  std::vector<PageSnapshot> pages;

  static void draw(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr, gpointer data) {
    ScannerWindow::draw_page(operation, context, page_nr, static_cast<PrintJob*>(data)->pages);
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }
};

void draw_image(GtkPrintContext* context, const ImagePtr& shown) {
  draw_page_image(gtk_print_context_get_cairo_context(context), gtk_print_context_get_width(context),
                  gtk_print_context_get_height(context), shown);
}

}  // namespace

void ScannerWindow::_print(const std::vector<PageSnapshot>& pages) {
  GObjectPtr<GtkPrintOperation> operation = print_operation(pages);
  if (!operation) return;
  // Cancelled or failed runs say nothing.
  gtk_print_operation_run(operation.get(), GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, _window, nullptr);
}

GObjectPtr<GtkPrintOperation> ScannerWindow::print_operation(std::vector<PageSnapshot> pages) {
  if (pages.empty()) return {};
  auto* job = new PrintJob{std::move(pages)};
  GObjectPtr<GtkPrintOperation> operation(gtk_print_operation_new());
  gtk_print_operation_set_n_pages(operation.get(), static_cast<int>(job->pages.size()));
  gtk_print_operation_set_use_full_page(operation.get(), TRUE);
  gtk_print_operation_set_job_name(operation.get(), "Paperloom");
  g_signal_connect_data(operation.get(), "draw-page", G_CALLBACK(&PrintJob::draw), job, &PrintJob::destroy,
                        GConnectFlags(0));
  return operation;
}

void ScannerWindow::draw_page(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr,
                              const std::vector<PageSnapshot>& pages) {
  if (page_nr < 0 || page_nr >= static_cast<int>(pages.size())) return;
  const PageSnapshot& page = pages[static_cast<std::size_t>(page_nr)];
  try {
    if (ImagePtr image = page.image->peek()) {
      draw_image(context, display_image(image, page.contrast));
      return;
    }
  } catch (const std::bad_alloc&) {
    return;  // a blank sheet rather than no program
  }
  // On disk: read it on a worker while GTK waits for this page.
  gtk_print_operation_set_defer_drawing(operation);
  run_in_thread("print-page", [operation = GObjectPtr<GtkPrintOperation>::ref(operation),
                               context = GObjectPtr<GtkPrintContext>::ref(context), image = page.image,
                               contrast = page.contrast]() mutable {
    ImagePtr shown;
    try {
      shown = display_image(image->load(), contrast);
    } catch (...) {
      // Drawn blank: the job goes on with the other pages.
    }
    run_on_main([operation = std::move(operation), context = std::move(context), shown = std::move(shown)] {
      try {
        if (shown) draw_image(context.get(), shown);
      } catch (const std::bad_alloc&) {
        // A blank sheet; the job goes on.
      }
      gtk_print_operation_draw_page_finish(operation.get());
    });
  });
}

}  // namespace scanner
