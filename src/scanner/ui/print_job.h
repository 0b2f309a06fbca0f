// Printing pages through GTK's print dialog: one page per sheet, drawn by
// export/print_page (scaled to fit, anchored at the top-left).
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "scanner/document/page_snapshot.h"
#include "scanner/ui/gobject_util.h"

namespace scanner {

// The print job for these pages; empty when there is none. Kept apart from
// running it so that tests can export the very same job to a file.
GObjectPtr<GtkPrintOperation> print_operation(std::vector<PageSnapshot> pages);

// Runs the print dialog over `parent` for these pages. Cancelled or failed
// runs say nothing.
void run_print_dialog(GtkWindow* parent, const std::vector<PageSnapshot>& pages);

}  // namespace scanner
