// The one-page text PDF of till receipts: monospaced Courier lines on a page exactly as
// wide as a number of character columns and as tall as the lines need.
//
// With s the font size (points): character advance 0.6 s, leading 1.25 s, margin 1.2 s
// on each side; width = columns x 0.6 s + 2 margins; height = max(lines, 1) x leading +
// 2 margins; the text starts at y = height - margin - s and each line, shown with the '
// operator, sits one leading below the one before (the first one leading below the
// start). PDF 1.4 with five objects (catalog, page tree, page, font F1 Courier in the
// WinAnsi encoding, content stream), no information dictionary, no compression, nothing
// embedded. The same lines always give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnivel {

std::string write_text_pdf(std::span<const std::string> lines, std::uint64_t columns, std::uint32_t font_size);

}  // namespace tarnivel
