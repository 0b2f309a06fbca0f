// Every sentence the user reads about a save or a print: made here, from
// values (counts, folders, error kinds), and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scanner/export/export_error.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/save_files.h"

namespace scanner {

// “a”, “b”, “c”: page names as a list in a message.
std::string quoted_names(const std::vector<std::string>& names);

// "2 pages could not be read: “a”, “b”".
std::string unreadable_pages_message(const std::vector<std::string>& names);

// "Saved 3 pages to “d”": the folder by its name alone.
std::string saved_message(std::size_t count, const std::string& folder);

// The detail of a failure as a clause: the system's words, or the page
// that could not be read.
std::string export_error_text(const ExportError& error);

// "Save failed — No space left on device".
std::string save_failed_message(const ExportError& error);

// A PNG save's toast: "Saved …", "Saved 19 of 20 pages; …" or "Save failed — …".
std::string save_message(const SaveResult& result);

// "Saved 12 pages to …" (a PDF or a TIFF file), and which pages lost their text.
std::string pdf_saved_message(const PdfResult& result);

// A save of several documents: "Saved 3 documents (12 pages) to /d".
std::string documents_saved_message(std::size_t documents, std::size_t pages, const std::string& folder);
// The same for PDF files (`result.path` their folder), and which pages lost their text.
std::string pdf_documents_saved_message(std::size_t documents, const PdfResult& result);

std::string save_cancelled_message();

// `message` and what a save left out, as one toast ("" when nothing was).
std::string with_left_out(std::string message, const std::vector<std::string>& left_out);

// "Page 3 is upside down" / "Page 3 lies sideways" (`position` 0-based).
std::string turn_offer_message(int position, int degrees);

}  // namespace scanner
