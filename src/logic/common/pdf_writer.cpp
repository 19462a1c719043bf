#include "logic/common/pdf_writer.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarnivel {
namespace {

constexpr int kLinesPerPage = 50;

// Calls `each` with every code point of the text; a byte that is no UTF-8 gives -1.
template <class Each>
void for_each_code_point(std::string_view text, Each each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    each(c < 0 ? -1 : static_cast<std::int32_t>(c));
  }
}

std::string one_decimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

float right_text_width(std::string_view text, float size) {
  float ems = 0;
  for_each_code_point(text, [&](std::int32_t c) {
    if ((c >= '0' && c <= '9') || c == 0x20AC) {
      ems += 0.556f;
    } else if (c == ',' || c == '.') {
      ems += 0.278f;
    } else {
      ems += 0.5f;
    }
  });
  return size * ems;
}

std::string page_stream(std::span<const PdfLine> lines) {
  std::string stream;
  float y = 800;
  for (const PdfLine& line : lines) {
    const char* font = line.bold ? "F2" : "F1";
    const float size = line.bold ? 11 : 10;
    const char* size_text = line.bold ? "11" : "10";
    stream += std::string("BT /") + font + " " + size_text + " Tf 56 " + one_decimal(y) + " Td ";
    stream += pdf_string(line.text);
    stream += " Tj ET\n";
    if (line.right) {
      const float x = 539.0f - right_text_width(*line.right, size);
      stream += std::string("BT /") + font + " " + size_text + " Tf " + one_decimal(x) + " " + one_decimal(y) + " Td ";
      stream += pdf_string(*line.right);
      stream += " Tj ET\n";
    }
    y -= 15;
  }
  return stream;
}

std::string ten_digits(std::size_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "%010zu", offset);
  return text;
}

}  // namespace

PdfLine pdf_text_item(std::string text, std::optional<std::string> right) {
  return PdfLine{std::move(text), std::move(right), false};
}

std::string pdf_string(std::string_view text) {
  std::string out = "(";
  for_each_code_point(text, [&](std::int32_t c) {
    switch (c) {
      case 0x2013: out += '\x96'; return;
      case 0x2014: out += '\x97'; return;
      case 0x2018: out += '\x91'; return;
      case 0x2019: out += '\x92'; return;
      case 0x201C: out += '\x93'; return;
      case 0x201D: out += '\x94'; return;
      case 0x20AC: out += '\x80'; return;
      default: break;
    }
    if (c >= 0 && (c < 0x80 || (c >= 0xA0 && c <= 0xFF))) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    } else {
      out += '?';
    }
  });
  out += ')';
  return out;
}

std::string assemble_pdf(std::string_view header, std::span<const std::string> objects,
                         std::optional<std::size_t> info) {
  std::string file(header);
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(file.size());
    file += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = file.size();
  const std::string size = std::to_string(objects.size() + 1);
  file += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) file += ten_digits(offset) + " 00000 n \n";
  file += "trailer\n<< /Size " + size + " /Root 1 0 R" + (info ? " /Info " + std::to_string(*info) + " 0 R" : "") +
          " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return file;
}

std::string write_pdf(std::string_view title, std::span<const PdfLine> lines) {
  std::vector<std::string> streams;
  for (std::size_t first = 0; first < lines.size(); first += kLinesPerPage) {
    streams.push_back(page_stream(lines.subspan(first, std::min<std::size_t>(kLinesPerPage, lines.size() - first))));
  }
  if (streams.empty()) streams.emplace_back();

  std::vector<std::string> bodies;
  std::string kids;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (i > 0) kids += ' ';
    kids += std::to_string(6 + 2 * i) + " 0 R";
  }
  bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(streams.size()) + " >>");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  bodies.push_back("<< /Producer (Tarnivel) /Title " + pdf_string(title) + " >>");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    bodies.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
        "/Contents " +
        std::to_string(7 + 2 * i) + " 0 R >>");
    bodies.push_back("<< /Length " + std::to_string(streams[i].size()) + " >>\nstream\n" + streams[i] +
                     "\nendstream");
  }

  return assemble_pdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", bodies, 5);
}

}  // namespace tarnivel
