// Printing: one page per sheet, scaled to fit and anchored at the top-left.
#include <algorithm>
#include <new>
#include <thread>

#include "scanner/ui/pagelist.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/pixbuf.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// The pages of one job, alive as long as the operation's handler.
struct PrintJob {
  std::vector<PageSnapshot> chosen;

  static void draw(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr, gpointer data) {
    ScannerWindow::draw_page(operation, context, page_nr, static_cast<PrintJob*>(data)->chosen);
  }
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
  if (indices.empty()) {
    for (int i = 0; i < _batch->size(); ++i) indices.push_back(i);
  }
  // Batch order, whatever order the selection was made in.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::remove_if(indices.begin(), indices.end(), [&](int i) { return !_batch->valid(i); }),
                indices.end());
  // Damaged pages cannot be printed: named, and the others go on.
  if (const std::string left_out = drop_unreadable(*_batch, indices); !left_out.empty()) _toast(left_out);
  auto* job = new PrintJob;
  const std::vector<PageSnapshot> all = _batch->snapshot();
  for (int i : indices) {
    if (_batch->valid(i)) job->chosen.push_back(all[static_cast<std::size_t>(i)]);
  }
  if (job->chosen.empty()) {
    delete job;
    return {};
  }

  GObjectPtr<GtkPrintOperation> operation(gtk_print_operation_new());
  gtk_print_operation_set_n_pages(operation.get(), static_cast<int>(job->chosen.size()));
  gtk_print_operation_set_use_full_page(operation.get(), TRUE);
  gtk_print_operation_set_job_name(operation.get(), "Paperloom");
  g_signal_connect_data(operation.get(), "draw-page", G_CALLBACK(&PrintJob::draw), job, &PrintJob::destroy,
                        GConnectFlags(0));
  return operation;
}

namespace {

void draw_image(GtkPrintContext* context, const ImagePtr& shown) {
  GObjectPtr<GdkPixbuf> pixbuf(image_to_pixbuf(shown));
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  const double pw = gtk_print_context_get_width(context);
  const double ph = gtk_print_context_get_height(context);
  const double bw = gdk_pixbuf_get_width(pixbuf.get());
  const double bh = gdk_pixbuf_get_height(pixbuf.get());
  const double scale = std::min(pw / bw, ph / bh);

  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, pixbuf.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

void ScannerWindow::draw_page(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr,
                              const std::vector<PageSnapshot>& chosen) {
  if (page_nr < 0 || page_nr >= static_cast<int>(chosen.size())) return;
  const PageSnapshot& page = chosen[static_cast<std::size_t>(page_nr)];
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
  std::thread([operation = GObjectPtr<GtkPrintOperation>::ref(operation), context = GObjectPtr<GtkPrintContext>::ref(context),
               image = page.image, contrast = page.contrast]() mutable {
    ImagePtr shown;
    try {
      shown = display_image(image->load(), contrast);
    } catch (...) {
      // Drawn blank: the job goes on with the other pages.
    }
    run_on_main([operation = std::move(operation), context = std::move(context), shown = std::move(shown)] {
      if (shown) draw_image(context.get(), shown);
      gtk_print_operation_draw_page_finish(operation.get());
    });
  }).detach();
}

}  // namespace scanner
