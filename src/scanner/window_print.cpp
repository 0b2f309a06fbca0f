// Printing: one page per sheet, scaled to fit and anchored at the top-left.
#include <algorithm>

#include "scanner/ui/pagelist.h"
#include "scanner/ui/util.h"
#include "scanner/window.h"

namespace scanner {

namespace {

// The pages of one job, alive as long as the operation's handler.
struct PrintJob {
  // Copies of the pages, taken when the job is built, so later changes to the batch's list do not
  // change what prints.
  std::vector<Page> chosen;

  static void draw(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr, gpointer data) {
    ScannerWindow::draw_page(operation, context, page_nr, static_cast<PrintJob*>(data)->chosen);
  }
  // Runs when the draw-page handler goes away with the operation, and frees the job with it.
  static void destroy(gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }
};

}  // namespace

void ScannerWindow::on_print(GtkButton*) {
  GObjectPtr<GtkPrintOperation> operation = _build_print_operation();
  if (!operation) return;
  // Cancelled or failed runs say nothing.
  gtk_print_operation_run(operation.get(), GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, _window, nullptr);
}

GObjectPtr<GtkPrintOperation> ScannerWindow::_build_print_operation() {
  std::vector<int> indices = _pagelist->get_selected_indices();
  // With nothing selected, every page prints.
  if (indices.empty()) {
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) indices.push_back(i);
  }
  // Sorted, so pages print in batch order whatever order they were selected in.
  std::sort(indices.begin(), indices.end());
  auto* job = new PrintJob;
  for (int i : indices) {
    // Indices outside the current page list are skipped.
    if (i >= 0 && i < static_cast<int>(pages.size())) job->chosen.push_back(pages[i]);
  }
  // With nothing to print no operation is made, and on_print returns without a dialog.
  if (job->chosen.empty()) {
    delete job;
    return {};
  }

  GObjectPtr<GtkPrintOperation> operation(gtk_print_operation_new());
  gtk_print_operation_set_n_pages(operation.get(), static_cast<int>(job->chosen.size()));
  // Drawing starts at the sheet's corner rather than inside its margins.
  gtk_print_operation_set_use_full_page(operation.get(), TRUE);
  gtk_print_operation_set_job_name(operation.get(), "Paperloom");
  g_signal_connect_data(operation.get(), "draw-page", G_CALLBACK(&PrintJob::draw), job, &PrintJob::destroy,
                        GConnectFlags(0));
  return operation;
}

void ScannerWindow::draw_page(GtkPrintOperation*, GtkPrintContext* context, int page_nr,
                              const std::vector<Page>& chosen) {
  if (page_nr < 0 || page_nr >= static_cast<int>(chosen.size())) return;
  // Taken now, from the page as it is when GTK asks for it.
  GObjectPtr<GdkPixbuf> pixbuf(image_to_pixbuf(_display_image(chosen[page_nr])));
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  const double pw = gtk_print_context_get_width(context);
  const double ph = gtk_print_context_get_height(context);
  const double bw = gdk_pixbuf_get_width(pixbuf.get());
  const double bh = gdk_pixbuf_get_height(pixbuf.get());
  // The smaller ratio fits both ways. For example, a 600×800 sheet and a 1200×1200 image give
  // min(0.5, 0.667) = 0.5, which draws 600×600 at the top-left.
  const double scale = std::min(pw / bw, ph / bh);

  // save and restore keep the scale from carrying over to later drawing on this context.
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, pixbuf.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace scanner
