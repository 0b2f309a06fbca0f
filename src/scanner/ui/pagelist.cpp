// The page grid: a GListStore of PageItem that follows the batch, under a
// multi-selection, shown by a GtkGridView in a scrolled window. Cells can be
// dragged onto each other and have a menu for moving pages. Each cell says
// "Page 3" with the page's name under it: scans of one minute share their
// name's start, so the position is what tells them apart at a glance.
#include "scanner/ui/pagelist.h"

#include <array>
#include <map>

#include "scanner/base/i18n.h"
#include "scanner/ui/gobject_util.h"
#include "scanner/ui/pixbuf.h"

// ---- PageItem: one list item, with notifying "name" and "paintable" ----

struct _ScannerPageItem {
  GObject parent_instance;
  char* name;
  GdkPaintable* paintable;
  guint64 page_id;   // the batch page shown
  guint64 thumb_id;  // the thumbnail image shown
  gboolean unreadable;  // its image file is damaged
  int document;         // the number of the document it starts (2, 3, ...), else 0
  char* barcode;        // that document's separator text
};

G_DEFINE_TYPE(ScannerPageItem, scanner_page_item, G_TYPE_OBJECT)

namespace {

// Cells marked where dropped files would go.
constexpr const char* kDropBefore = "drop-before";
constexpr const char* kDropAfter = "drop-after";

// The mark of the place where dropped files go: a bar in the accent colour
// on that side of the cell (the grid itself is outlined by the theme while
// files are held over it).
void add_drop_style() {
  static bool added = false;
  GdkDisplay* display = gdk_display_get_default();
  if (added || !display) return;
  added = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".pagelist-grid .drop-before { box-shadow: inset 4px 0 0 0 @accent_bg_color; }\n"
                                  ".pagelist-grid .drop-after { box-shadow: inset -4px 0 0 0 @accent_bg_color; }\n",
                                  -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Handler ids kept with a bound list item, so that unbinding can disconnect them.
constexpr const char* kHandlersKey = "handlers";
// The grid carries a pointer back to its live PageList; cleared when the list goes.
constexpr const char* kImplKey = "scanner-pagelist";
// A cell's box knows its list item (for drags, drops, the menu and focus).
constexpr const char* kListItemKey = "scanner-list-item";

using HandlerIds = std::array<gulong, 3>;

enum { PROP_0, PROP_NAME, PROP_PAINTABLE, PROP_DOCUMENT, N_PROPS };
GParamSpec* page_item_props[N_PROPS];

}  // namespace

static void scanner_page_item_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<ScannerPageItem*>(object);
  switch (id) {
    case PROP_NAME: g_value_set_string(value, self->name ? self->name : ""); break;
    case PROP_PAINTABLE: g_value_set_object(value, self->paintable); break;
    case PROP_DOCUMENT: g_value_set_int(value, self->document); break;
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
  g_free(self->barcode);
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
  page_item_props[PROP_DOCUMENT] =
      g_param_spec_int("document", "Document", "The number of the document this page starts, else 0", 0, G_MAXINT, 0,
                       static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties(object_class, N_PROPS, page_item_props);
}

static void scanner_page_item_init(ScannerPageItem* self) {
  self->name = g_strdup("");
  self->barcode = g_strdup("");
}

namespace scanner {

ScannerPageItem* page_item_new(const char* name, GdkPaintable* paintable) {
  return static_cast<ScannerPageItem*>(
      g_object_new(scanner_page_item_get_type(), "name", name ? name : "", "paintable", paintable, nullptr));
}

// ---- PageList ----

namespace {

// The batch keeps each page's thumbnail; the grid only wraps it.
GdkTexture* thumbnail_texture(const StoredImagePtr& thumbnail) {
  ImagePtr image = thumbnail ? thumbnail->peek() : nullptr;
  if (!image) return nullptr;
  GObjectPtr<GdkPixbuf> pixbuf(image_to_pixbuf(image));
  return gdk_texture_new_for_pixbuf(pixbuf.get());
}

// What a page whose image cannot be read shows instead of its thumbnail.
GdkPaintable* unreadable_picture() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return GDK_PAINTABLE(gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(display), "image-missing", nullptr,
                                                  THUMB_WIDTH / 2, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
}

void show_page(ScannerPageItem* item, const Page& page, bool unreadable) {
  item->page_id = page.id;
  const bool was_unreadable = item->unreadable;
  item->unreadable = unreadable;
  if (g_strcmp0(item->name, page.name.c_str()) != 0) {
    g_object_set(item, "name", page.name.c_str(), nullptr);
  } else if (was_unreadable != unreadable) {
    g_object_notify(G_OBJECT(item), "name");  // its cell is read out anew
  }
  if (unreadable) {
    if (!was_unreadable) {
      GObjectPtr<GdkPaintable> picture(unreadable_picture());
      g_object_set(item, "paintable", picture.get(), nullptr);
    }
    return;
  }
  const guint64 thumb = page.thumbnail ? page.thumbnail->id() : 0;
  if (thumb != item->thumb_id || !item->paintable || was_unreadable) {
    item->thumb_id = thumb;
    GObjectPtr<GdkTexture> texture(thumbnail_texture(page.thumbnail));
    if (texture) g_object_set(item, "paintable", texture.get(), nullptr);
  }
}

// The child of a cell's box called `name` ("page-picture", "page-number",
// "page-name", "document-start").
GtkWidget* cell_part(GtkListItem* list_item, const char* name) {
  GtkWidget* box = gtk_list_item_get_child(list_item);
  for (GtkWidget* child = box ? gtk_widget_get_first_child(box) : nullptr; child;
       child = gtk_widget_get_next_sibling(child))
    if (g_strcmp0(gtk_widget_get_name(child), name) == 0) return child;
  return nullptr;
}

// "Document 2", with its separator's text when it has one.
std::string document_mark_text(const ScannerPageItem* item) {
  const std::string number = format_message(_("Document %1$d"), item->document);
  return item->barcode && *item->barcode ? number + " · " + item->barcode : number;
}

GtkWidget* cell_picture(GtkListItem* list_item) { return cell_part(list_item, "page-picture"); }
GtkWidget* cell_label(GtkListItem* list_item) { return cell_part(list_item, "page-name"); }

}  // namespace

struct PageList::Impl {
  std::shared_ptr<Batch> _batch;
  int _observer = 0;
  GObjectPtr<GtkWidget> scrolled;
  GObjectPtr<GListStore> _store;
  GObjectPtr<GtkMultiSelection> _selection;
  GtkGridView* _grid = nullptr;  // owned by the scrolled window
  GtkWidget* _menu = nullptr;    // the page menu, parented to the grid
  std::function<void(int)> _on_select;
  std::function<void(int)> _on_rename;
  std::function<void(int, int)> _on_move;
  std::function<void(std::vector<std::string>, int)> _on_files;
  std::function<bool()> _files_welcome;
  GtkDropTarget* _file_target = nullptr;  // owned by the scrolled window
  GObjectPtr<GtkWidget> _marked;          // the cell box marked for a file drop

  explicit Impl(std::shared_ptr<Batch> batch);
  ~Impl();

  // The batch replaced `removed` pages at `position` with `added` ones:
  // the same splice on the store, reusing the items of pages that stay.
  void _on_items_changed(int position, int removed, int added) {
    std::map<guint64, GObjectPtr<ScannerPageItem>> old;
    for (int i = position; i < position + removed && valid(i); ++i) {
      GObjectPtr<ScannerPageItem> it(item(i));
      old[it.get()->page_id] = it;
    }
    std::vector<GObjectPtr<ScannerPageItem>> fresh;
    std::vector<gpointer> raw;
    for (int i = position; i < position + added; ++i) {
      const Page& page = _batch->page(i);
      auto found = old.find(page.id);
      GObjectPtr<ScannerPageItem> it = found != old.end() ? found->second : GObjectPtr<ScannerPageItem>(page_item_new());
      show_page(it.get(), page, _batch->unreadable(i));
      fresh.push_back(it);
      raw.push_back(it.get());
    }
    g_list_store_splice(_store.get(), static_cast<guint>(position), static_cast<guint>(removed), raw.data(),
                        static_cast<guint>(raw.size()));
    _show_documents();
    if (added != removed) _name_cells();
  }

  void _on_page_changed(int position) {
    if (!valid(position)) return;
    GObjectPtr<ScannerPageItem> it(item(position));
    show_page(it.get(), _batch->page(position), _batch->unreadable(position));
    // Most changes (an edit, a contrast step, a thumbnail) leave the
    // documents alone; only a split or join here renumbers those after it.
    const bool starts = position > 0 && _batch->starts_document(position);
    const std::string barcode = starts ? _batch->document_barcode(position) : std::string();
    const ScannerPageItem* shown = it.get();
    if (starts == (shown->document != 0) && barcode == (shown->barcode ? shown->barcode : "")) return;
    _show_documents();
  }

  // Where each document starts: a split changes the numbers of those after it.
  void _show_documents() {
    int document = 1;
    for (int i = 0; i < count() && i < _batch->size(); ++i) {
      const bool starts = i > 0 && _batch->starts_document(i);
      if (starts) ++document;
      const int shown = starts ? document : 0;
      const std::string barcode = starts ? _batch->document_barcode(i) : std::string();
      GObjectPtr<ScannerPageItem> it(item(i));
      ScannerPageItem* page = it.get();
      if (page->document == shown && barcode == page->barcode) continue;
      page->document = shown;
      g_free(page->barcode);
      page->barcode = g_strdup(barcode.c_str());
      g_object_notify_by_pspec(G_OBJECT(page), page_item_props[PROP_DOCUMENT]);
    }
  }

  // Where a page dropped at `x` on the cell of `position` goes: before that
  // page, or after it when dropped on the cell's right half.
  bool drop(int position, guint64 page_id, double x, double width) {
    if (!valid(position) || !_on_move) return false;
    const int page = _batch->position_of(page_id);
    if (page < 0) return false;
    _on_move(page, x > width / 2 ? position + 1 : position);
    return true;
  }

  // The cell box under (x, y) of the scrolled window, or null.
  GtkWidget* cell_at(double x, double y) const {
    for (GtkWidget* w = gtk_widget_pick(scrolled.get(), x, y, GTK_PICK_DEFAULT); w; w = gtk_widget_get_parent(w)) {
      if (g_object_get_data(G_OBJECT(w), kListItemKey)) return w;
      if (w == scrolled.get()) break;
    }
    return nullptr;
  }
  // Where files dropped at (x, y) go, and the cell to mark (null: the end).
  int file_position(double x, double y, GtkWidget** cell_out = nullptr, bool* after_out = nullptr) const {
    GtkWidget* cell = cell_at(x, y);
    const int position = cell ? position_of_cell(cell) : -1;
    if (position < 0) {
      if (cell_out) *cell_out = nullptr;
      return count();
    }
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), in_cell;
    const bool after =
        gtk_widget_compute_point(scrolled.get(), cell, &at, &in_cell) && in_cell.x > gtk_widget_get_width(cell) / 2.0;
    if (cell_out) *cell_out = cell;
    if (after_out) *after_out = after;
    return after ? position + 1 : position;
  }
  void mark(GtkWidget* cell, bool after) {
    if (_marked.get() == cell && cell && gtk_widget_has_css_class(cell, after ? kDropAfter : kDropBefore)) return;
    if (_marked) {
      gtk_widget_remove_css_class(_marked.get(), kDropBefore);
      gtk_widget_remove_css_class(_marked.get(), kDropAfter);
    }
    _marked = cell ? GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(cell))) : GObjectPtr<GtkWidget>();
    if (cell) gtk_widget_add_css_class(cell, after ? kDropAfter : kDropBefore);
  }

  static gboolean _on_files_accept(GtkDropTarget*, GdkDrop* drop, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return self->_on_files && (!self->_files_welcome || self->_files_welcome()) &&
           gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GDK_TYPE_FILE_LIST);
  }
  static GdkDragAction _on_files_motion(GtkDropTarget*, double x, double y, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GtkWidget* cell = nullptr;
    bool after = false;
    self->file_position(x, y, &cell, &after);
    self->mark(cell, after);
    return GDK_ACTION_COPY;
  }
  static void _on_files_leave(GtkDropTarget*, gpointer data) { static_cast<Impl*>(data)->mark(nullptr, false); }
  static gboolean _on_files_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->mark(nullptr, false);
    if (!self->_on_files || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
    if (self->_files_welcome && !self->_files_welcome()) return FALSE;
    std::vector<std::string> paths;
    for (GSList* l = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value))); l; l = l->next) {
      // Only files with a local path (a remote location has none).
      if (char* path = g_file_get_path(G_FILE(l->data))) {
        paths.push_back(path);
        g_free(path);
      }
    }
    if (paths.empty()) return FALSE;
    self->_on_files(std::move(paths), self->file_position(x, y));
    return TRUE;
  }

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
    gtk_widget_set_name(picture, "page-picture");
    gtk_widget_set_size_request(picture, THUMB_WIDTH, THUMB_HEIGHT);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_SCALE_DOWN);
    gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);

    GtkWidget* number = gtk_label_new("");
    gtk_widget_set_name(number, "page-number");
    gtk_widget_set_halign(number, GTK_ALIGN_CENTER);

    // The name's end differs between pages scanned in one minute: it stays.
    GtkWidget* label = gtk_label_new("");
    gtk_widget_set_name(label, "page-name");
    gtk_widget_add_css_class(label, "caption");
    gtk_widget_add_css_class(label, "dim-label");
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 10);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 6);
    gtk_widget_set_margin_start(box, 6);
    gtk_widget_set_margin_end(box, 6);
    // Shown on pages that start a document.
    GtkWidget* mark = gtk_label_new("");
    gtk_widget_set_halign(mark, GTK_ALIGN_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(mark), 12);
    gtk_label_set_ellipsize(GTK_LABEL(mark), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(mark, "caption-heading");
    gtk_widget_add_css_class(mark, "accent");
    gtk_widget_set_name(mark, "document-start");
    gtk_widget_set_visible(mark, FALSE);

    gtk_box_append(GTK_BOX(box), picture);
    gtk_box_append(GTK_BOX(box), number);
    gtk_box_append(GTK_BOX(box), label);
    gtk_box_append(GTK_BOX(box), mark);
    // Pages before it come and go: its number follows.
    g_signal_connect(list_item, "notify::position", G_CALLBACK(+[](GtkListItem* item, GParamSpec*, gpointer) {
                       _name_cell(item);
                     }),
                     nullptr);

    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    g_signal_connect(click, "pressed", G_CALLBACK(_on_pressed), nullptr);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(click));

    GtkGesture* menu_click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(menu_click), GDK_BUTTON_SECONDARY);
    g_signal_connect(menu_click, "pressed", G_CALLBACK(_on_menu_pressed), nullptr);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(menu_click));

    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_actions(drag, GDK_ACTION_MOVE);
    g_signal_connect(drag, "prepare", G_CALLBACK(_on_drag_prepare), nullptr);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(drag));

    GtkDropTarget* target = gtk_drop_target_new(G_TYPE_UINT64, GDK_ACTION_MOVE);
    g_signal_connect(target, "drop", G_CALLBACK(_on_drop), nullptr);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(target));

    // Weak: the list item owns the box.
    g_object_set_data(G_OBJECT(box), kListItemKey, list_item);
    gtk_list_item_set_child(list_item, box);
  }

  static Impl* impl_of(GtkWidget* cell) {
    GtkWidget* grid = cell ? gtk_widget_get_ancestor(cell, GTK_TYPE_GRID_VIEW) : nullptr;
    return grid ? static_cast<Impl*>(g_object_get_data(G_OBJECT(grid), kImplKey)) : nullptr;
  }
  static ScannerPageItem* item_of(GtkWidget* cell) {
    auto* list_item = static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(cell), kListItemKey));
    return list_item ? static_cast<ScannerPageItem*>(gtk_list_item_get_item(list_item)) : nullptr;
  }
  static int position_of_cell(GtkWidget* cell) {
    auto* list_item = static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(cell), kListItemKey));
    const guint position = list_item ? gtk_list_item_get_position(list_item) : GTK_INVALID_LIST_POSITION;
    return position == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(position);
  }

  static GdkContentProvider* _on_drag_prepare(GtkDragSource* source, double, double, gpointer) {
    GtkWidget* cell = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(source));
    ScannerPageItem* item = item_of(cell);
    if (!item || !impl_of(cell)) return nullptr;
    if (item->paintable) gtk_drag_source_set_icon(source, item->paintable, THUMB_WIDTH / 2, THUMB_HEIGHT / 2);
    return gdk_content_provider_new_typed(G_TYPE_UINT64, item->page_id);
  }

  static gboolean _on_drop(GtkDropTarget* target, const GValue* value, double x, double, gpointer) {
    GtkWidget* cell = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
    Impl* self = impl_of(cell);
    if (!self || !G_VALUE_HOLDS_UINT64(value)) return FALSE;
    return self->drop(position_of_cell(cell), g_value_get_uint64(value), x, gtk_widget_get_width(cell));
  }

  // A right click: the page menu for the clicked page (with the rest of
  // the selection when it is part of it).
  static void _on_menu_pressed(GtkGestureClick* gesture, int, double x, double y, gpointer) {
    GtkWidget* cell = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    Impl* self = impl_of(cell);
    const int position = position_of_cell(cell);
    if (!self || position < 0) return;
    if (self->popup_menu(position, cell, x, y)) gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  }

  // Shift+F10 or the Menu key: the page menu at the page with the keyboard
  // position (chosen first unless it already is), under its picture.
  static gboolean _on_menu_key(GtkWidget* grid, GVariant*, gpointer) {
    auto* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(grid), kImplKey));
    if (!self) return FALSE;
    GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(grid));
    GtkWidget* cell = nullptr;
    for (GtkWidget* c = focus; c && c != grid; c = gtk_widget_get_parent(c))
      if (gtk_widget_get_parent(c) == grid) cell = gtk_widget_get_first_child(c);
    int position = cell ? position_of_cell(cell) : -1;
    if (position < 0) position = self->lowest_selected();
    if (position < 0) return FALSE;
    if (!cell) cell = self->cell_at(position);
    if (!cell) return FALSE;
    return self->popup_menu(position, cell, gtk_widget_get_width(cell) / 2.0, gtk_widget_get_height(cell) / 2.0);
  }

  bool popup_menu(int position, GtkWidget* cell, double x, double y) {
    auto* model = GTK_SELECTION_MODEL(_selection.get());
    if (!gtk_selection_model_is_selected(model, static_cast<guint>(position))) {
      gtk_selection_model_unselect_all(model);
      gtk_selection_model_select_item(model, static_cast<guint>(position), TRUE);
    }
    graphene_point_t in_cell = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), in_grid;
    if (!gtk_widget_compute_point(cell, GTK_WIDGET(_grid), &in_cell, &in_grid)) return false;
    const GdkRectangle at{static_cast<int>(in_grid.x), static_cast<int>(in_grid.y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(_menu), &at);
    gtk_popover_popup(GTK_POPOVER(_menu));
    return true;
  }

  // The box of the cell showing `position`, when one does.
  GtkWidget* cell_at(int position) const {
    for (GtkWidget* cell = gtk_widget_get_first_child(GTK_WIDGET(_grid)); cell; cell = gtk_widget_get_next_sibling(cell)) {
      GtkWidget* box = gtk_widget_get_first_child(cell);
      auto* list_item = box ? static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(box), kListItemKey)) : nullptr;
      if (list_item && gtk_list_item_get_position(list_item) == static_cast<guint>(position)) return box;
    }
    return nullptr;
  }

  // The grid is one Tab stop: Tab leaves it from any page (arrows move inside).
  static gboolean _on_grid_key(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType state, gpointer) {
    const bool tab = keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab;
    if (!tab || (state & (GDK_CONTROL_MASK | GDK_ALT_MASK))) return FALSE;
    GtkWidget* grid = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys));
    GtkWidget* scrolled = gtk_widget_get_parent(grid);
    auto* root = GTK_WIDGET(gtk_widget_get_root(grid));
    if (!scrolled || !root) return FALSE;
    const bool back = keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK);
    // Closed to the focus for the move, the grid hands it to its neighbours.
    gtk_widget_set_can_focus(scrolled, FALSE);
    gtk_widget_child_focus(root, back ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
    gtk_widget_set_can_focus(scrolled, TRUE);
    return TRUE;
  }

  // The grid's keyboard position goes to `position` (the next arrow key
  // moves from there), and the focus with it when it is in the grid.
  void track(int position) {
    if (!valid(position)) return;
    gtk_widget_activate_action(GTK_WIDGET(_grid), "list.scroll-to-item", "u", static_cast<guint>(position));
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(_grid));
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    if (focus && (focus == GTK_WIDGET(_grid) || gtk_widget_is_ancestor(focus, GTK_WIDGET(_grid)))) {
      GtkWidget* box = cell_at(position);
      if (box) gtk_widget_grab_focus(gtk_widget_get_parent(box));
    }
  }

  // Cells outlive nothing of ours: the press finds the list through the grid.
  static void _on_pressed(GtkGestureClick* gesture, int n_press, double, double, gpointer) {
    Impl* self = impl_of(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)));
    if (self) self->_on_double_click(n_press);
  }

  // The cell's number, and its accessible name (on the focusable widget
  // around our box too): "Page 3 of 7, <name>".
  static void _name_cell(GtkListItem* list_item) {
    auto* item = static_cast<ScannerPageItem*>(gtk_list_item_get_item(list_item));
    GtkWidget* box = gtk_list_item_get_child(list_item);
    GtkWidget* number = cell_part(list_item, "page-number");
    GtkWidget* label = cell_label(list_item);
    const guint position = gtk_list_item_get_position(list_item);
    Impl* self = box ? impl_of(box) : nullptr;
    if (!item || !number || !label || position == GTK_INVALID_LIST_POSITION) return;
    const int page = static_cast<int>(position) + 1;
    gtk_label_set_text(GTK_LABEL(number), format_message(_("Page %1$d"), page).c_str());
    gtk_label_set_text(GTK_LABEL(label), item->name);
    gtk_widget_set_tooltip_text(label, item->name);
    const std::string name =
        item->unreadable ? format_message(_("%1$s (cannot be read)"), item->name) : std::string(item->name);
    const int total = self ? self->count() : page;
    const std::string spoken = format_message(_("Page %1$d of %2$d, %3$s"), page, total, name.c_str());
    // A page that starts a document says so after its name.
    const std::string starts =
        item->document > 0
            ? (item->barcode && *item->barcode
                   ? format_message(_("Document %1$d starts here, separator “%2$s”"), item->document, item->barcode)
                   : format_message(_("Document %1$d starts here"), item->document))
            : std::string();
    GtkWidget* cell = gtk_widget_get_parent(box);
    for (GtkWidget* widget : {box, cell}) {
      if (!widget) continue;
      gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, spoken.c_str(), -1);
      if (starts.empty()) {
        gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
      } else {
        gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, starts.c_str(), -1);
      }
    }
    GtkWidget* mark = cell_part(list_item, "document-start");
    if (!mark) return;
    gtk_widget_set_visible(mark, item->document > 0);
    if (item->document > 0) {
      gtk_label_set_text(GTK_LABEL(mark), document_mark_text(item).c_str());
      gtk_widget_set_tooltip_text(mark, starts.c_str());
    }
  }

  // Every cell on show anew: the count of pages is part of each name.
  void _name_cells() {
    for (GtkWidget* cell = gtk_widget_get_first_child(GTK_WIDGET(_grid)); cell; cell = gtk_widget_get_next_sibling(cell)) {
      GtkWidget* box = gtk_widget_get_first_child(cell);
      auto* list_item = box ? static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(box), kListItemKey)) : nullptr;
      if (list_item) _name_cell(list_item);
    }
  }

  static void _on_name_changed(ScannerPageItem*, GParamSpec*, GtkListItem* list_item) { _name_cell(list_item); }
  static void _on_paintable_changed(ScannerPageItem* item, GParamSpec*, GtkPicture* picture) {
    gtk_picture_set_paintable(picture, item->paintable);
  }

  static void _on_bind(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    auto* item = static_cast<ScannerPageItem*>(gtk_list_item_get_item(list_item));
    GtkWidget* picture = cell_picture(list_item);
    if (!item || !picture) return;
    gtk_picture_set_paintable(GTK_PICTURE(picture), item->paintable);
    _name_cell(list_item);
    auto* ids = new HandlerIds{
        g_signal_connect(item, "notify::name", G_CALLBACK(_on_name_changed), list_item),
        g_signal_connect(item, "notify::paintable", G_CALLBACK(_on_paintable_changed), picture),
        g_signal_connect(item, "notify::document", G_CALLBACK(_on_name_changed), list_item),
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
      g_signal_handler_disconnect(item, (*ids)[2]);
    }
    g_object_set_data(G_OBJECT(list_item), kHandlersKey, nullptr);
  }
};

PageList::Impl::Impl(std::shared_ptr<Batch> batch) : _batch(std::move(batch)) {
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

  GMenu* menu = g_menu_new();
  g_menu_append(menu, _("Move to start"), "page.move-to-start");
  g_menu_append(menu, _("Move to end"), "page.move-to-end");
  GMenu* documents = g_menu_new();
  g_menu_append(documents, _("Start New Document Here"), "page.split-document");
  g_menu_append(documents, _("Join with Previous Document"), "page.join-document");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(documents));
  g_object_unref(documents);
  // Arranging takes the chosen pages (two or more), else the whole batch.
  GMenu* arrange = g_menu_new();
  g_menu_append(arrange, _("Combine sides"), "page.combine-sides");
  g_menu_append(arrange, _("Combine sides (backs reversed)"), "page.combine-sides-reversed");
  g_menu_append(arrange, _("Reverse order"), "page.reverse-order");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(arrange));
  g_object_unref(arrange);
  _menu = gtk_popover_menu_new_from_model(G_MENU_MODEL(menu));
  g_object_unref(menu);
  gtk_popover_set_has_arrow(GTK_POPOVER(_menu), FALSE);
  gtk_widget_set_halign(_menu, GTK_ALIGN_START);
  gtk_widget_set_parent(_menu, GTK_WIDGET(_grid));

  // Files from a file manager, over the whole grid (empty space: the end).
  add_drop_style();
  _file_target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  g_signal_connect(_file_target, "accept", G_CALLBACK(_on_files_accept), this);
  g_signal_connect(_file_target, "motion", G_CALLBACK(_on_files_motion), this);
  g_signal_connect(_file_target, "leave", G_CALLBACK(_on_files_leave), this);
  g_signal_connect(_file_target, "drop", G_CALLBACK(_on_files_drop), this);
  gtk_widget_add_controller(scrolled.get(), GTK_EVENT_CONTROLLER(_file_target));

  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(shortcuts),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Shift>F10|Menu"),
                       gtk_callback_action_new(&Impl::_on_menu_key, nullptr, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(_grid), shortcuts);
  GtkEventController* tab = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(tab, GTK_PHASE_CAPTURE);
  g_signal_connect(tab, "key-pressed", G_CALLBACK(&Impl::_on_grid_key), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(_grid), tab);

  Batch::Observer observer;
  observer.items_changed = [this](int position, int removed, int added) { _on_items_changed(position, removed, added); };
  observer.page_changed = [this](int position) { _on_page_changed(position); };
  _observer = _batch->observe(std::move(observer));
  if (!_batch->empty()) _on_items_changed(0, 0, _batch->size());
}

PageList::Impl::~Impl() {
  _batch->unobserve(_observer);
  // The widgets may outlive this object inside a parent: nothing may call back.
  g_signal_handlers_disconnect_by_data(_selection.get(), this);
  g_signal_handlers_disconnect_by_data(_file_target, this);
  g_object_set_data(G_OBJECT(_grid), kImplKey, nullptr);
  gtk_widget_unparent(_menu);
}

PageList::PageList(std::shared_ptr<Batch> batch) : impl_(std::make_unique<Impl>(std::move(batch))) {}
PageList::~PageList() = default;

GtkWidget* PageList::widget() const { return impl_->scrolled.get(); }
GtkWidget* PageList::grid() const { return GTK_WIDGET(impl_->_grid); }
int PageList::count() const { return impl_->count(); }

void PageList::set_on_select(std::function<void(int)> callback) { impl_->_on_select = std::move(callback); }
void PageList::set_on_rename(std::function<void(int)> callback) { impl_->_on_rename = std::move(callback); }
void PageList::set_on_move(std::function<void(int, int)> callback) { impl_->_on_move = std::move(callback); }
void PageList::set_on_files(std::function<void(std::vector<std::string>, int)> callback, std::function<bool()> welcome) {
  impl_->_on_files = std::move(callback);
  impl_->_files_welcome = std::move(welcome);
}
GtkDropTarget* PageList::file_drop_target() const { return impl_->_file_target; }
int PageList::file_drop_position(double x, double y) const { return impl_->file_position(x, y); }
GListModel* PageList::items() const { return G_LIST_MODEL(impl_->_store.get()); }

bool PageList::drop_on_cell(int position, PageId page, double x) const {
  return impl_->drop(position, page, x, THUMB_WIDTH + 12);
}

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
  impl_->track(index);
}

void PageList::select_all_of(const std::vector<int>& positions) {
  auto* model = GTK_SELECTION_MODEL(impl_->_selection.get());
  GtkBitset* wanted = gtk_bitset_new_empty();
  for (int p : positions)
    if (impl_->valid(p)) gtk_bitset_add(wanted, static_cast<guint>(p));
  GtkBitset* mask = gtk_bitset_new_range(0, static_cast<guint>(impl_->count()));
  gtk_selection_model_set_selection(model, wanted, mask);
  gtk_bitset_unref(mask);
  gtk_bitset_unref(wanted);
  impl_->track(impl_->lowest_selected());
}

void PageList::clear_selection() { gtk_selection_model_unselect_all(GTK_SELECTION_MODEL(impl_->_selection.get())); }

void PageList::focus_selected() {
  GtkWidget* grid = GTK_WIDGET(impl_->_grid);
  const int wanted = impl_->lowest_selected();
  // Focusing a cell also moves the grid's own keyboard position there.
  GtkWidget* box = wanted >= 0 ? impl_->cell_at(wanted) : nullptr;
  if (box && gtk_widget_grab_focus(gtk_widget_get_parent(box))) return;
  gtk_widget_grab_focus(grid);
}

}  // namespace scanner
