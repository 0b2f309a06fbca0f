// Finding the dialog a window command opened.
#pragma once

#include <adwaita.h>

namespace testing_gui {

// The one message dialog on screen, or null.
inline AdwMessageDialog* open_alert() {
  AdwMessageDialog* found = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found = ADW_MESSAGE_DIALOG(window);
    g_object_unref(window);
  }
  return found;
}

}  // namespace testing_gui
