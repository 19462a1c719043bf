/*
 * Computes the page measures first, then the text stream, and last the five object bodies, because
 * the page object needs the measures and the stream object its finished length.
 */
#include "logic/documents/text_pdf.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "logic/common/pdf_writer.h"

namespace tarnivel {
namespace {

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::string write_text_pdf(std::span<const std::string> lines, std::uint64_t columns, std::uint32_t font_size) {
  const double size = font_size;
  const double advance = 0.6 * size;
  const double leading = 1.25 * size;
  const double margin = 2 * advance;
  // At font size 10 the advance is 6 and the margin 12, so 32 columns give 32 x 6 + 24 = 216
  // points.
  const double width = static_cast<double>(columns) * advance + 2 * margin;
  const double height = static_cast<double>(std::max<std::size_t>(lines.size(), 1)) * leading + 2 * margin;
  const double start_y = height - margin - size;

  std::string stream = "BT /F1 " + std::to_string(font_size) + " Tf " + two_decimals(leading) + " TL " +
                       two_decimals(margin) + " " + two_decimals(start_y) + " Td\n";
  for (const std::string& line : lines) stream += pdf_string(line) + " '\n";
  stream += "ET\n";

  // An entry's position is the object number that the references use (the page tree is second, `2
  // 0 R`), so reordering the entries means renumbering the references. /Length counts the stream's
  // bytes without the newlines put around it.
  const std::string bodies[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + two_decimals(width) + " " + two_decimals(height) +
          "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };

  return assemble_pdf("%PDF-1.4\n", bodies);
}

}  // namespace tarnivel
