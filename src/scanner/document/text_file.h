// Recognised words as the session keeps them: one small JSON file per page.
#pragma once

#include <string>

#include "scanner/document/page_text.h"

namespace scanner {

std::string page_text_to_json(const PageText& text);
// Throws std::runtime_error when the text is not such a file (torn, damaged).
PageText page_text_from_json(const std::string& json);

}  // namespace scanner
