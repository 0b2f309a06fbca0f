/*
 * Builds the sentences the user reads about saving and exporting pages from counts, paths and
 * error kinds. Each sentence goes through gettext with numbered placeholders, so a translation can
 * reorder the values. Plural forms come from ngettext on the relevant count, and folders and files
 * are named by their last path component only. Messages build on each other: save_message chooses
 * between the saved, partly saved and failed forms, and the PDF messages and with_left_out add a
 * clause through join_clauses.
 */
#include "scanner/controllers/export_messages.h"

#include <glib.h>

#include "scanner/base/i18n.h"

namespace scanner {

// Each name is wrapped in the translatable quote marks and the names are joined with ", ". For
// example, {"a", "b"} gives “a”, “b”, and an empty list gives an empty string.
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // The separator goes before every name except the first, so there is no trailing comma.
    if (!out.empty()) out += ", ";
    out += format_message(_("“%1$s”"), name.c_str());
  }
  return out;
}

std::string unreadable_pages_message(const std::vector<std::string>& names) {
  // The size is cast to int because it fills %1$d, and the same n chooses the plural form.
  const int n = static_cast<int>(names.size());
  return format_message(ngettext("%1$d page could not be read: %2$s", "%1$d pages could not be read: %2$s", n), n,
                        quoted_names(names).c_str());
}

namespace {

// A path as a message names it: its last part (the whole path is one
// click away, behind "Open Folder").
std::string short_path(const std::string& path) {
  // g_path_get_basename returns a new string that must be released with g_free, so the result is
  // copied into a std::string first. For example, "/home/u/Scans" gives "Scans".
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = base;
  g_free(base);
  return name;
}

}  // namespace

std::string saved_message(std::size_t count, const std::string& folder) {
  // %1$zu matches the std::size_t count. For example, a count of 3 and the folder "/home/u/Scans"
  // give "Saved 3 pages to “Scans”".
  return format_message(ngettext("Saved %1$zu page to “%2$s”", "Saved %1$zu pages to “%2$s”", count), count,
                        short_path(folder).c_str());
}

// Only unreadable pages, lack of memory and the two PDF/A requirements get a sentence of their
// own. Disk full, not writable and other kinds fall through to the return below, which gives
// error.detail unchanged.
std::string export_error_text(const ExportError& error) {
  switch (error.kind) {
    case ExportError::Kind::UnreadablePage:
      // For this kind, detail is the name of the page.
      return format_message(_("Page “%1$s” could not be read"), error.detail.c_str());
    case ExportError::Kind::OutOfMemory:
      return _("Not enough memory");
    case ExportError::Kind::ArchiveProfile:
      // detail takes the place of %1$s, right after the word "profile".
      return format_message(_("PDF/A needs the sRGB colour profile %1$s (package icc-profiles-free)"),
                            error.detail.c_str());
    case ExportError::Kind::ArchiveFont:
      return format_message(_("PDF/A needs every font embedded, but the text font %1$s cannot be read"),
                            error.detail.c_str());
    case ExportError::Kind::DiskFull:
    case ExportError::Kind::NotWritable:
    case ExportError::Kind::Other:
      break;
  }
  return error.detail;
}

std::string save_failed_message(const ExportError& error) {
  return format_message(_("Save failed — %1$s"), export_error_text(error).c_str());
}

std::string save_message(const SaveResult& result) {
  // On success only the total and the folder are used; failed is not read.
  if (result.ok) return saved_message(result.total, result.folder);
  // value_or gives a default-constructed ExportError when none was recorded, so the code below
  // always has an error to put into words.
  const ExportError error = result.error.value_or(ExportError{});
  // This covers every page failing, including 0 of 0. It also keeps total - failed from wrapping
  // below zero, because that subtraction is unsigned.
  if (result.failed >= result.total) return save_failed_message(error);
  // "Saved 19 of 20 pages; 1 could not be saved: File name too long"
  return format_message(ngettext("Saved %1$zu of %2$zu pages; %3$zu could not be saved: %4$s",
                                 "Saved %1$zu of %2$zu pages; %3$zu could not be saved: %4$s", result.failed),
                        result.total - result.failed, result.total, result.failed, export_error_text(error).c_str());
}

namespace {

// The message, then "text recognition failed on page 3" as its own clause.
std::string with_text_failures(std::string message, const std::vector<int>& failed) {
  const int count = static_cast<int>(failed.size());
  // A single page is named by its 0-based index plus one. For example, failed {2} gives "text
  // recognition failed on page 3".
  if (count == 1) return join_clauses(message, format_message(_("text recognition failed on page %1$d"), failed.front() + 1));
  // With two or more failures, only the count is given, not the pages.
  if (count > 1)
    return join_clauses(
        message,
        format_message(ngettext("text recognition failed on %1$d page", "text recognition failed on %1$d pages", count),
                       count));
  // No failures leaves the message unchanged.
  return message;
}

}  // namespace

std::string pdf_saved_message(const PdfResult& result) {
  // The page count fills %1$d, so it stays an int here.
  const int pages = result.pages;
  return with_text_failures(format_message(ngettext("Saved %1$d page to “%2$s”", "Saved %1$d pages to “%2$s”", pages),
                                           pages, short_path(result.path).c_str()),
                            result.pages_without_text);
}

std::string documents_saved_message(std::size_t documents, std::size_t pages, const std::string& folder) {
  // The page count is its own sentence part so each takes its plural.
  const std::string counted = format_message(ngettext("%1$zu page", "%1$zu pages", pages), pages);
  // For example, 3 documents, 12 pages and "/d/out" give "Saved 3 documents (12 pages) to “out”".
  return format_message(ngettext("Saved %1$zu document (%2$s) to “%3$s”", "Saved %1$zu documents (%2$s) to “%3$s”",
                                 documents),
                        documents, counted.c_str(), short_path(folder).c_str());
}

std::string pdf_documents_saved_message(std::size_t documents, const PdfResult& result) {
  // result.path is passed as the folder, so only its last component appears.
  return with_text_failures(documents_saved_message(documents, static_cast<std::size_t>(result.pages), result.path),
                            result.pages_without_text);
}

std::string save_cancelled_message() { return _("Save cancelled"); }

std::string with_left_out(std::string message, const std::vector<std::string>& left_out) {
  // An empty list returns the message as it is, so no "0 pages could not be read" clause is ever
  // added.
  if (left_out.empty()) return message;
  return join_clauses(message, unreadable_pages_message(left_out));
}

std::string turn_offer_message(int position, int degrees) {
  // Only exactly 180 counts as upside down; any other value, 90 or 270 for example, reads as
  // sideways. The position is shown plus one.
  return degrees == 180 ? format_message(_("Page %1$d is upside down"), position + 1)
                        : format_message(_("Page %1$d lies sideways"), position + 1);
}

}  // namespace scanner
