/*
 * Builds the "Documents" preferences group. A heap DocumentPreferences holds the `settings`
 * reference and the widgets, and it is attached to the group so that it is deleted when the group
 * is finalized. Each row is first filled from `settings` and only then connected. Each handler
 * writes its field straight into `settings` and then calls `changed`. The template entry is the
 * exception: it writes only usable, altered text, and it refreshes the example label and the
 * entry's accessible description on every edit.
 */
#include "scanner/ui/document_preferences.h"

#include <ctime>
#include <string>

#include "scanner/base/i18n.h"
#include "scanner/document/file_template.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"
#include "scanner/ui/settings_dialog.h"

namespace scanner {

namespace {

// The rules of SEPARATORS, as the combo row names them.
constexpr const char* kSeparatorLabels[] = {N_("None"), N_("At blank sheets"), N_("At barcode or QR code sheets"),
                                            N_("Every few pages")};
// The labels are indexed in step with SEPARATORS, so a combo row position maps directly onto a
// rule.
static_assert(std::size(kSeparatorLabels) == SEPARATORS.size());

// Lives as long as the group.
struct DocumentPreferences {
  Settings& settings;
  std::function<void()> changed;
  AdwComboRow* rule = nullptr;
  GtkWidget* every_row = nullptr;
  GtkSpinButton* every = nullptr;
  GtkEditable* name = nullptr;
  GtkWidget* name_row = nullptr;
  GtkLabel* example = nullptr;
  SwitchRow after_scan{};

  // The pages-per-document count matters only for the fourth rule, so its row is enabled just for
  // that one.
  bool every_used() const { return settings.separator == SEPARATORS[3]; }

  void on_rule(GObject*, GParamSpec*) {
    const guint position = adw_combo_row_get_selected(rule);
    // A position past the list, such as GTK_INVALID_LIST_POSITION when nothing is selected, is
    // ignored and nothing is written.
    if (position >= SEPARATORS.size()) return;
    settings.separator = SEPARATORS[position];
    gtk_widget_set_sensitive(every_row, every_used());
    changed();
  }
  void on_every(GtkSpinButton*) {
    settings.separator_every = gtk_spin_button_get_value_as_int(every);
    changed();
  }
  void on_name(GtkEditable*) {
    const std::string text = gtk_editable_get_text(name);
    // Only a template that can be used is kept; the line below says what is wrong.
    const bool usable = !parse_file_template(text).problem;
    show_example(text);
    if (usable) gtk_widget_remove_css_class(name_row, "error");
    else gtk_widget_add_css_class(name_row, "error");
    // Text equal to the stored template is not written again. For example, editing and then
    // restoring the saved text calls no `changed`.
    if (!usable || text == settings.file_template) return;
    settings.file_template = text;
    changed();
  }
  void on_after_scan(GObject*, GParamSpec*) {
    settings.save_after_scan = gtk_switch_get_active(after_scan.toggle);
    changed();
  }

  // The name a document saved now would get, with a sample separator text.
  void show_example(const std::string& text) {
    // "%Y-%m-%d" gives 10 characters plus the terminator for four-digit years, which fits in 16.
    char date[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    // With SAVE_FORMATS[0] the example gets no extension; any other format shows ".pdf".
    const bool folder = settings.save_format == SAVE_FORMATS[0];
    const std::string line =
        file_template_example(text, TemplateFields{now, 1, _("INV-0042"), date}, folder ? "" : ".pdf");
    gtk_label_set_text(example, line.c_str());
    // The example also becomes the entry row's accessible description, so a screen reader hears it
    // with the field.
    gtk_accessible_update_property(GTK_ACCESSIBLE(name_row), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, line.c_str(), -1);
  }
};

}  // namespace

AdwPreferencesGroup* document_preferences_group(Settings& settings, std::function<void()> changed) {
  // Ownership passes to the group on the next step; the handlers below use this pointer as their
  // user data.
  auto* self = new DocumentPreferences{settings, std::move(changed)};
  auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(group, _("Documents"));
  adw_preferences_group_set_description(
      group, _("One file per document. Fields for file names: {date}, {time}, {counter} or {counter:3}, "
               "{barcode} (the separator sheet's text) and {name} (the name typed when saving)."));
  g_object_set_data_full(G_OBJECT(group), "paperloom-document-preferences", self,
                         [](gpointer data) { delete static_cast<DocumentPreferences*>(data); });

  // Initial values are set before the handlers are connected: opening the
  // dialog writes nothing.
  GtkStringList* labels = gtk_string_list_new(nullptr);
  // If the stored rule matches no entry, the first rule (index 0) is shown.
  guint selected = 0;
  for (guint i = 0; i < SEPARATORS.size(); ++i) {
    gtk_string_list_append(labels, _(kSeparatorLabels[i]));
    if (settings.separator == SEPARATORS[i]) selected = i;
  }
  self->rule = combo_row_new(_("Separate documents"), labels, selected);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(self->rule), _("Separator sheets are taken out of the batch"));
  gtk_widget_set_name(GTK_WIDGET(self->rule), "separator_rule");
  // Connected only after the initial selection is set, so building the row writes nothing.
  connect<&DocumentPreferences::on_rule>(self->rule, "notify::selected", self);
  adw_preferences_group_add(group, GTK_WIDGET(self->rule));

  auto* every_row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(every_row), _("Pages per document"));
  self->every = GTK_SPIN_BUTTON(gtk_spin_button_new_with_range(1, MAX_SEPARATOR_EVERY, 1));
  gtk_spin_button_set_value(self->every, settings.separator_every);
  gtk_widget_set_valign(GTK_WIDGET(self->every), GTK_ALIGN_CENTER);
  gtk_widget_set_name(GTK_WIDGET(self->every), "separator_every");
  // There is no tooltip to set first, so the name is given directly to the spin button inside the
  // row.
  label_accessible(GTK_WIDGET(self->every), _("Pages per document"));
  adw_action_row_add_suffix(every_row, GTK_WIDGET(self->every));
  self->every_row = GTK_WIDGET(every_row);
  // Initial state follows the stored rule; on_rule updates it on every later change.
  gtk_widget_set_sensitive(self->every_row, self->every_used());
  connect<&DocumentPreferences::on_every>(self->every, "value-changed", self);
  adw_preferences_group_add(group, self->every_row);

  self->after_scan = switch_row_new(_("Save after each scan"),
                                    _("Writes the batch to the save folder in the last format used"),
                                    settings.save_after_scan);
  gtk_widget_set_name(GTK_WIDGET(self->after_scan.toggle), "save_after_scan");
  connect<&DocumentPreferences::on_after_scan>(self->after_scan.toggle, "notify::active", self);
  adw_preferences_group_add(group, GTK_WIDGET(self->after_scan.row));

  GtkWidget* name_row = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(name_row), _("File name template"));
  // The stored template is set before "changed" is connected, so filling the entry triggers no
  // write.
  gtk_editable_set_text(GTK_EDITABLE(name_row), settings.file_template.c_str());
  gtk_widget_set_name(name_row, "file_template");
  self->name = GTK_EDITABLE(name_row);
  self->name_row = name_row;
  adw_preferences_group_add(group, name_row);

  // Under the list: the live example, or what is wrong with the template.
  self->example = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_xalign(self->example, 0);
  gtk_label_set_wrap(self->example, TRUE);
  gtk_widget_add_css_class(GTK_WIDGET(self->example), "dim-label");
  gtk_widget_set_margin_top(GTK_WIDGET(self->example), 6);
  gtk_widget_set_name(GTK_WIDGET(self->example), "file_template_example");
  // The example starts from the stored template, before any edit.
  self->show_example(settings.file_template);
  adw_preferences_group_add(group, GTK_WIDGET(self->example));
  // Connected last, so neither the initial text nor the initial example reaches on_name.
  connect<&DocumentPreferences::on_name>(self->name, "changed", self);
  return group;
}

}  // namespace scanner
