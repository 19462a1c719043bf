// The multi-page PDF writer of payslips and statements: lines of text on A4 pages, each
// with a text at the left margin and, optionally, a value aligned to the right margin.
//
// The file is PDF 1.4, written in one pass, uncompressed, naming the standard Type 1
// fonts Helvetica (F1, 10 pt) and Helvetica-Bold (F2, 11 pt, for bold lines) in the
// WinAnsi encoding without embedding them. Geometry in points, origin bottom left:
// page 595 x 842; left texts at x 56; right texts end at x 539, their width estimated
// from the characters (0.556 em a digit or euro sign, 0.278 a "," or ".", 0.5 any
// other); the first baseline at y 800, each next line 15 lower, 50 lines a page.
//
// Objects: 1 catalog, 2 page tree, 3 font F1, 4 font F2, 5 document information
// (Producer "Tarnivel" and the title); page i (from 0) is object 6 + 2i with its
// content stream 7 + 2i. The cross-reference table has one 20-byte entry per object.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnivel {

struct PdfLine {
  std::string text;                  // at the left margin
  std::optional<std::string> right;  // right-aligned
  bool bold = false;                 // Helvetica-Bold 11 pt for both texts
};

// A plain (not bold) line.
PdfLine pdf_text_item(std::string text, std::optional<std::string> right = std::nullopt);

// The UTF-8 text as a PDF literal string in WinAnsi bytes: "(", ")" and "\" get a
// backslash; the printable characters up to U+00FF are their own byte, and the others
// that WinAnsi holds (the euro sign, the dashes, the curly quotes, S and Z with caron,
// the oe ligature, ...) take their bytes from 0x80 to 0x9F. White space that is no byte
// of its own (a tab, a line feed, an em space) becomes a space, since a line cannot
// break; what shows nothing (controls, format characters, lone combining marks,
// U+FFFE and the other noncharacters) is left out. A letter the fonts lack is drawn as
// its plain Latin letters ("ł" l, "ő" o); anything else, and bytes that are no UTF-8,
// become "?".
std::string pdf_string(std::string_view text);

// A PDF file of the objects, numbered from 1 in their order, behind `header` (the
// "%PDF-1.4" line and any comment after it): each object, the cross-reference table and a
// trailer whose root is object 1 and whose /Info is object `info` when given.
std::string assemble_pdf(std::string_view header, std::span<const std::string> objects,
                         std::optional<std::size_t> info = std::nullopt);

// The bytes of the whole file; no lines still give one empty page.
std::string write_pdf(std::string_view title, std::span<const PdfLine> lines);

}  // namespace tarnivel
