// The print job: its pages live as long as the operation's handler; a page
// kept only on disk is read on a worker while GTK waits for it.
#include "scanner/ui/print_job.h"

#include <new>
#include <utility>

#include "scanner/base/main_loop.h"
#include "scanner/base/worker.h"
#include "scanner/export/print_page.h"
#include "scanner/ui/pixbuf.h"

namespace scanner {

namespace {

void draw_image(GtkPrintContext* context, const ImagePtr& shown) {
  draw_page_image(gtk_print_context_get_cairo_context(context), gtk_print_context_get_width(context),
                  gtk_print_context_get_height(context), shown);
}

void draw_page(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr,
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

// The pages of one job, alive as long as the operation's handler.
struct PrintJob {
  std::vector<PageSnapshot> pages;

  static void draw(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr, gpointer data) {
    draw_page(operation, context, page_nr, static_cast<PrintJob*>(data)->pages);
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }
};

}  // namespace

GObjectPtr<GtkPrintOperation> print_operation(std::vector<PageSnapshot> pages) {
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

void run_print_dialog(GtkWindow* parent, const std::vector<PageSnapshot>& pages) {
  GObjectPtr<GtkPrintOperation> operation = print_operation(pages);
  if (!operation) return;
  gtk_print_operation_run(operation.get(), GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, parent, nullptr);
}

}  // namespace scanner
