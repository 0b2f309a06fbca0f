/*
 * Builds the "Files" preferences group, which edits JPEG quality, lossless images and text
 * language in a caller's Settings. A heap-allocated PdfPreferences holds the widgets, the settings
 * reference and the language list. It is attached to the group as object data, so it is deleted
 * when the group is finalized, and each signal handler receives it as its data pointer. Each
 * handler writes one settings field and then runs the changed callback. Initial widget values are
 * set before any handler is connected, so building the group writes nothing.
 */
#include "scanner/ui/pdf_preferences.h"

#include <string>
#include <vector>

#include "scanner/base/i18n.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"
#include "scanner/ui/settings_dialog.h"

namespace scanner {

namespace {

// Lives as long as the group.
struct PdfPreferences {
  // A borrowed reference: the caller keeps the Settings alive longer than the group, so handlers
  // may write through it at any time.
  Settings& settings;
  std::function<void()> changed;
  // Installed language codes, in the same order as the combo row's labels, so a selected position
  // indexes straight into this vector.
  std::vector<std::string> languages;
  GtkSpinButton* quality = nullptr;
  GtkWidget* quality_row = nullptr;
  SwitchRow lossless{};
  AdwComboRow* language = nullptr;

  void on_quality(GtkSpinButton*) {
    settings.jpeg_quality = gtk_spin_button_get_value_as_int(quality);
    changed();
  }
  void on_lossless(GObject*, GParamSpec*) {
    settings.lossless_images = gtk_switch_get_active(lossless.toggle);
    // Lossless pages have no JPEG quality.
    gtk_widget_set_sensitive(quality_row, !settings.lossless_images);
    changed();
  }
  void on_language(GObject*, GParamSpec*) {
    const guint position = adw_combo_row_get_selected(language);
    // The combo row can report a position past the list, such as GTK_INVALID_LIST_POSITION when
    // nothing is selected; such a position changes nothing.
    if (position >= languages.size()) return;
    settings.text_language = languages[position];
    changed();
  }
};

}  // namespace

AdwPreferencesGroup* pdf_preferences_group(Settings& settings, std::function<void()> changed) {
  auto* self = new PdfPreferences{settings, std::move(changed), installed_languages()};
  auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(group, _("Files"));
  // The group owns self from here on: the destroy function deletes it when the group is finalized.
  g_object_set_data_full(G_OBJECT(group), "paperloom-pdf-preferences", self,
                         [](gpointer data) { delete static_cast<PdfPreferences*>(data); });

  // Initial values are set before the handlers are connected: opening the
  // dialog writes nothing.
  auto* quality_row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(quality_row), _("JPEG quality"));
  adw_action_row_set_subtitle(quality_row, _("Higher keeps more detail in larger files"));
  self->quality = GTK_SPIN_BUTTON(gtk_spin_button_new_with_range(1, 100, 1));
  gtk_spin_button_set_value(self->quality, settings.jpeg_quality);
  gtk_widget_set_valign(GTK_WIDGET(self->quality), GTK_ALIGN_CENTER);
  label_accessible(GTK_WIDGET(self->quality), _("JPEG quality"));
  adw_action_row_add_suffix(quality_row, GTK_WIDGET(self->quality));
  // Matches on_lossless, so the row starts disabled when lossless images are already on.
  gtk_widget_set_sensitive(GTK_WIDGET(quality_row), !settings.lossless_images);
  self->quality_row = GTK_WIDGET(quality_row);
  connect<&PdfPreferences::on_quality>(self->quality, "value-changed", self);
  adw_preferences_group_add(group, GTK_WIDGET(quality_row));

  self->lossless = switch_row_new(_("Lossless images"), _("Exact pixels in PDF and TIFF files, which get much larger"),
                                  settings.lossless_images);
  connect<&PdfPreferences::on_lossless>(self->lossless.toggle, "notify::active", self);
  adw_preferences_group_add(group, GTK_WIDGET(self->lossless.row));

  self->language = ADW_COMBO_ROW(adw_combo_row_new());
  GtkListItemFactory* factory = combo_list_factory();
  adw_combo_row_set_factory(self->language, factory);
  // The row holds the factory now; this drops the reference returned by combo_list_factory.
  g_object_unref(factory);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(self->language), _("Text language"));
  GtkStringList* labels = gtk_string_list_new(nullptr);
  // The stored language is matched against the list through choose_language; the index of the
  // match becomes the selection, which stays 0 when no entry equals it.
  const std::string current = choose_language(self->languages, settings.text_language);
  guint selected = 0;
  for (guint i = 0; i < self->languages.size(); ++i) {
    gtk_string_list_append(labels, language_label(self->languages[i]).c_str());
    if (self->languages[i] == current) selected = i;
  }
  adw_combo_row_set_model(self->language, G_LIST_MODEL(labels));
  g_object_unref(labels);
  // With no languages the row is disabled and left without a selection.
  if (self->languages.empty()) {
    adw_action_row_set_subtitle(ADW_ACTION_ROW(self->language), _("No text recognition language is installed"));
    gtk_widget_set_sensitive(GTK_WIDGET(self->language), FALSE);
  } else {
    adw_combo_row_set_selected(self->language, selected);
  }
  open_on_current(GTK_WIDGET(self->language), _("Text language"));
  tell_current_value(GTK_WIDGET(self->language));
  // Connected only after set_selected, so the initial selection does not trigger a settings write.
  connect<&PdfPreferences::on_language>(self->language, "notify::selected", self);
  adw_preferences_group_add(group, GTK_WIDGET(self->language));
  return group;
}

}  // namespace scanner
