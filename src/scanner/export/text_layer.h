// The invisible text of a searchable page: each recognised word written in
// text render mode 3 (neither filled nor stroked) with a glyphless font,
// stretched over the word's box so that selecting it highlights the word.
#pragma once

#include <string>

#include "scanner/document/page_text.h"

namespace scanner {

// The glyphless font's ascent and descent (of 1000 units): a word's box in
// text tools reaches from the tops of its line's capitals, the text height,
// down into the descenders.
inline constexpr int kGlyphlessAscent = 1000;
inline constexpr int kGlyphlessDescent = -200;

// Content-stream operators for the words of `text` on a page of
// `page_width` x `page_height` points showing the image the words were found
// on: each word on its baseline, as large as its line's text height and
// stretched to its length. `font` is the resource name of the glyphless font ("F1"). Empty when
// there are no words.
std::string text_layer_operators(const PageText& text, double page_width, double page_height,
                                 const std::string& font);

// UTF-8 as the 2-byte codes of the Identity-H encoding, in hex (UTF-16BE;
// invalid UTF-8 gives U+FFFD).
std::string utf16be_hex(const std::string& utf8);

}  // namespace scanner
