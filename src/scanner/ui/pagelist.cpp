// The page grid: a GListStore of PageItem under a multi-selection, shown by a
// GtkGridView in a scrolled window.
#include "scanner/ui/pagelist.h"

#include <array>

#include "scanner/i18n.h"
#include "scanner/ui/gobject_util.h"
#include "scanner/ui/util.h"

// ---- PageItem: one list item, with notifying "name" and "paintable" ----

struct _ScannerPageItem {
  GObject parent_instance;
  char* name;
  GdkPaintable* paintable;
};

G_DEFINE_TYPE(ScannerPageItem, scanner_page_item, G_TYPE_OBJECT)

namespace {

// Handler ids kept with a bound list item, so that unbinding can disconnect them.
constexpr const char* kHandlersKey = "handlers";
// The grid carries a pointer back to its live PageList; cleared when the list goes.
constexpr const char* kImplKey = "scanner-pagelist";
// A cell's box carries its GtkListItem, to find the cell of a position.
constexpr const char* kListItemKey = "scanner-list-item";

using HandlerIds = std::array<gulong, 2>;

enum { PROP_0, PROP_NAME, PROP_PAINTABLE, N_PROPS };
GParamSpec* page_item_props[N_PROPS];

}  // namespace

static void scanner_page_item_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<ScannerPageItem*>(object);
  switch (id) {
    case PROP_NAME: g_value_set_string(value, self->name ? self->name : ""); break;
    case PROP_PAINTABLE: g_value_set_object(value, self->paintable); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void scanner_page_item_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<ScannerPageItem*>(object);
  switch (id) {
    case PROP_NAME: {
      const char* name = g_value_get_string(value);
      g_free(self->name);
      self->name = g_strdup(name ? name : "");
      break;
    }
    case PROP_PAINTABLE: g_set_object(&self->paintable, static_cast<GdkPaintable*>(g_value_get_object(value))); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void scanner_page_item_finalize(GObject* object) {
  auto* self = reinterpret_cast<ScannerPageItem*>(object);
  g_free(self->name);
  g_clear_object(&self->paintable);
  G_OBJECT_CLASS(scanner_page_item_parent_class)->finalize(object);
}

static void scanner_page_item_class_init(ScannerPageItemClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = scanner_page_item_get_property;
  object_class->set_property = scanner_page_item_set_property;
  object_class->finalize = scanner_page_item_finalize;
  page_item_props[PROP_NAME] =
      g_param_spec_string("name", "Name", "Page name shown under the thumbnail", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  page_item_props[PROP_PAINTABLE] =
      g_param_spec_object("paintable", "Paintable", "The thumbnail", GDK_TYPE_PAINTABLE,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties(object_class, N_PROPS, page_item_props);
}

static void scanner_page_item_init(ScannerPageItem* self) { self->name = g_strdup(""); }

namespace scanner {

ScannerPageItem* page_item_new(const char* name, GdkPaintable* paintable) {
  return static_cast<ScannerPageItem*>(
      g_object_new(scanner_page_item_get_type(), "name", name ? name : "", "paintable", paintable, nullptr));
}

// ---- PageList ----

namespace {

// Thumbnails are made afresh on every call: the caller passes the page's
// current display image.
GdkTexture* thumbnail_texture(const ImagePtr& image) {
  GObjectPtr<GdkPixbuf> pixbuf(thumbnail_pixbuf(image, THUMB_WIDTH));
  return gdk_texture_new_for_pixbuf(pixbuf.get());
}

// The picture and label of a cell: the box's first child and its next sibling.
GtkWidget* cell_picture(GtkListItem* list_item) {
  GtkWidget* box = gtk_list_item_get_child(list_item);
  return box ? gtk_widget_get_first_child(box) : nullptr;
}
GtkWidget* cell_label(GtkListItem* list_item) {
  GtkWidget* picture = cell_picture(list_item);
  return picture ? gtk_widget_get_next_sibling(picture) : nullptr;
}

}  // namespace

struct PageList::Impl {
  GObjectPtr<GtkWidget> scrolled;
  GObjectPtr<GListStore> _store;
  GObjectPtr<GtkMultiSelection> _selection;
  GtkGridView* _grid = nullptr;  // owned by the scrolled window
  std::function<void(int)> _on_select;
  std::function<void(int)> _on_rename;

  Impl();
  ~Impl();

  ScannerPageItem* item(int index) const {
    return static_cast<ScannerPageItem*>(g_list_model_get_item(G_LIST_MODEL(_store.get()), static_cast<guint>(index)));
  }
  int count() const { return static_cast<int>(g_list_model_get_n_items(G_LIST_MODEL(_store.get()))); }
  bool valid(int index) const { return index >= 0 && index < count(); }
  // The lowest selected position, or -1.
  int lowest_selected() const {
    GtkBitset* set = gtk_selection_model_get_selection(GTK_SELECTION_MODEL(_selection.get()));
    const int lowest = gtk_bitset_is_empty(set) ? -1 : static_cast<int>(gtk_bitset_get_minimum(set));
    gtk_bitset_unref(set);
    return lowest;
  }

  void _on_selection_changed(GtkSelectionModel*, guint, guint) {
    if (_on_select) _on_select(lowest_selected());
  }

  void _on_double_click(int n_press) {
    if (n_press != 2 || !_on_rename) return;
    const int lowest = lowest_selected();
    if (lowest >= 0) _on_rename(lowest);
  }

  static void _on_setup(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    GtkWidget* picture = gtk_picture_new();
    gtk_widget_set_size_request(picture, THUMB_WIDTH, THUMB_HEIGHT);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_SCALE_DOWN);
    gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);

    GtkWidget* label = gtk_label_new("");
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 10);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 6);
    gtk_widget_set_margin_start(box, 6);
    gtk_widget_set_margin_end(box, 6);
    gtk_box_append(GTK_BOX(box), picture);
    gtk_box_append(GTK_BOX(box), label);

    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    g_signal_connect(click, "pressed", G_CALLBACK(_on_pressed), nullptr);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(click));

    gtk_list_item_set_child(list_item, box);
  }

  // Cells outlive nothing of ours: the press finds the list through the grid.
  static void _on_pressed(GtkGestureClick* gesture, int n_press, double, double, gpointer) {
    GtkWidget* cell = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    GtkWidget* grid = cell ? gtk_widget_get_ancestor(cell, GTK_TYPE_GRID_VIEW) : nullptr;
    auto* self = grid ? static_cast<Impl*>(g_object_get_data(G_OBJECT(grid), kImplKey)) : nullptr;
    if (self) self->_on_double_click(n_press);
  }

  // The cell (the focusable widget around our box) is read out by its page name.
  static void _name_cell(GtkWidget* label, const char* name) {
    GtkWidget* box = gtk_widget_get_parent(label);
    GtkWidget* cell = box ? gtk_widget_get_parent(box) : nullptr;
    for (GtkWidget* widget : {box, cell})
      if (widget) gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  }

  static void _on_name_changed(ScannerPageItem* item, GParamSpec*, GtkLabel* label) {
    gtk_label_set_text(label, item->name);
    _name_cell(GTK_WIDGET(label), item->name);
  }
  static void _on_paintable_changed(ScannerPageItem* item, GParamSpec*, GtkPicture* picture) {
    gtk_picture_set_paintable(picture, item->paintable);
  }

  static void _on_bind(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    auto* item = static_cast<ScannerPageItem*>(gtk_list_item_get_item(list_item));
    GtkWidget* picture = cell_picture(list_item);
    GtkWidget* label = cell_label(list_item);
    if (!item || !picture || !label) return;
    gtk_picture_set_paintable(GTK_PICTURE(picture), item->paintable);
    gtk_label_set_text(GTK_LABEL(label), item->name);
    _name_cell(label, item->name);
    g_object_set_data(G_OBJECT(gtk_list_item_get_child(list_item)), kListItemKey, list_item);
    auto* ids = new HandlerIds{
        g_signal_connect(item, "notify::name", G_CALLBACK(_on_name_changed), label),
        g_signal_connect(item, "notify::paintable", G_CALLBACK(_on_paintable_changed), picture),
    };
    g_object_set_data_full(G_OBJECT(list_item), kHandlersKey, ids,
                           [](gpointer p) { delete static_cast<HandlerIds*>(p); });
  }

  static void _on_unbind(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    gpointer item = gtk_list_item_get_item(list_item);
    auto* ids = static_cast<HandlerIds*>(g_object_get_data(G_OBJECT(list_item), kHandlersKey));
    if (item && ids) {
      g_signal_handler_disconnect(item, (*ids)[0]);
      g_signal_handler_disconnect(item, (*ids)[1]);
    }
    g_object_set_data(G_OBJECT(list_item), kHandlersKey, nullptr);
  }
};

PageList::Impl::Impl() {
  scrolled = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_scrolled_window_new())));
  gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scrolled.get()), 200);
  gtk_widget_set_vexpand(scrolled.get(), TRUE);

  _store = GObjectPtr<GListStore>(g_list_store_new(scanner_page_item_get_type()));
  // The single selection only passes the store through; the multi-selection
  // holds every selection of the grid. Both constructors take a reference.
  GtkSingleSelection* single = gtk_single_selection_new(G_LIST_MODEL(g_object_ref(_store.get())));
  _selection = GObjectPtr<GtkMultiSelection>(gtk_multi_selection_new(G_LIST_MODEL(single)));
  connect<&Impl::_on_selection_changed>(_selection.get(), "selection-changed", this);

  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  g_signal_connect(factory, "setup", G_CALLBACK(_on_setup), nullptr);
  g_signal_connect(factory, "bind", G_CALLBACK(_on_bind), nullptr);
  g_signal_connect(factory, "unbind", G_CALLBACK(_on_unbind), nullptr);

  _grid = GTK_GRID_VIEW(
      gtk_grid_view_new(GTK_SELECTION_MODEL(g_object_ref(_selection.get())), factory));
  gtk_grid_view_set_enable_rubberband(_grid, TRUE);
  gtk_grid_view_set_min_columns(_grid, COLUMNS);
  gtk_grid_view_set_max_columns(_grid, COLUMNS);
  gtk_widget_add_css_class(GTK_WIDGET(_grid), "pagelist-grid");
  gtk_accessible_update_property(GTK_ACCESSIBLE(_grid), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Pages"), -1);
  g_object_set_data(G_OBJECT(_grid), kImplKey, this);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled.get()), GTK_WIDGET(_grid));
}

PageList::Impl::~Impl() {
  // The widgets may outlive this object inside a parent: nothing may call back.
  g_signal_handlers_disconnect_by_data(_selection.get(), this);
  g_object_set_data(G_OBJECT(_grid), kImplKey, nullptr);
}

PageList::PageList() : impl_(std::make_unique<Impl>()) {}
PageList::~PageList() = default;

GtkWidget* PageList::widget() const { return impl_->scrolled.get(); }
GtkWidget* PageList::grid() const { return GTK_WIDGET(impl_->_grid); }
int PageList::count() const { return impl_->count(); }

void PageList::set_on_select(std::function<void(int)> callback) { impl_->_on_select = std::move(callback); }
void PageList::set_on_rename(std::function<void(int)> callback) { impl_->_on_rename = std::move(callback); }

std::vector<int> PageList::get_selected_indices() const {
  auto* model = GTK_SELECTION_MODEL(impl_->_selection.get());
  std::vector<int> out;
  GtkBitset* set = gtk_selection_model_get_selection(model);
  if (!gtk_bitset_is_empty(set)) {
    const guint last = gtk_bitset_get_maximum(set);
    for (guint i = gtk_bitset_get_minimum(set); i <= last; ++i)
      if (gtk_selection_model_is_selected(model, i)) out.push_back(static_cast<int>(i));
  }
  gtk_bitset_unref(set);
  return out;
}

void PageList::select(int index) {
  if (!impl_->valid(index)) return;
  auto* model = GTK_SELECTION_MODEL(impl_->_selection.get());
  // Two steps on purpose: the window hears "nothing" first, then the page.
  gtk_selection_model_unselect_all(model);
  gtk_selection_model_select_item(model, static_cast<guint>(index), TRUE);
}

void PageList::clear_selection() { gtk_selection_model_unselect_all(GTK_SELECTION_MODEL(impl_->_selection.get())); }

void PageList::focus_selected() {
  GtkWidget* grid = GTK_WIDGET(impl_->_grid);
  const int wanted = impl_->lowest_selected();
  // Focusing a cell also moves the grid's own keyboard position there.
  for (GtkWidget* cell = gtk_widget_get_first_child(grid); cell && wanted >= 0; cell = gtk_widget_get_next_sibling(cell)) {
    GtkWidget* box = gtk_widget_get_first_child(cell);
    auto* list_item = box ? static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(box), kListItemKey)) : nullptr;
    if (list_item && static_cast<int>(gtk_list_item_get_position(list_item)) == wanted &&
        gtk_widget_grab_focus(cell))
      return;
  }
  gtk_widget_grab_focus(grid);
}

int PageList::add_page(const std::string& name, const ImagePtr& image) {
  GObjectPtr<GdkTexture> texture(thumbnail_texture(image));
  GObjectPtr<ScannerPageItem> item(page_item_new(name.c_str(), GDK_PAINTABLE(texture.get())));
  const int position = impl_->count();
  g_list_store_append(impl_->_store.get(), item.get());
  return position;
}

void PageList::update_page(int index, const ImagePtr& image) {
  if (!impl_->valid(index)) return;
  GObjectPtr<GdkTexture> texture(thumbnail_texture(image));
  GObjectPtr<ScannerPageItem> item(impl_->item(index));
  g_object_set(item.get(), "paintable", texture.get(), nullptr);
}

void PageList::remove_page(int index) {
  if (!impl_->valid(index)) return;
  g_list_store_remove(impl_->_store.get(), static_cast<guint>(index));
}

void PageList::update_name(int index, const std::string& name) {
  if (!impl_->valid(index)) return;
  GObjectPtr<ScannerPageItem> item(impl_->item(index));
  g_object_set(item.get(), "name", name.c_str(), nullptr);
}

}  // namespace scanner
