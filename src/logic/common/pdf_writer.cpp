/*
 * Turns lines of text into the bytes of a PDF file. write_pdf cuts the lines into pages, has
 * page_stream write the drawing operators of each, and wraps the results in object bodies;
 * assemble_pdf then numbers the bodies and records where each begins. pdf_string encodes and
 * escapes the texts on the way. An object's number is its place in the vector plus one, so the
 * references written into the bodies hold only while the push order stays as it is.
 */
#include "logic/common/pdf_writer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "logic/common/sepa_text.h"
#include "logic/common/utf8_text.h"

namespace tarnivel {
namespace {

// The fiftieth baseline lies at 800 - 49 * 15 = 65, still above the page's bottom edge; more lines
// or a larger step must keep it there.
constexpr int kLinesPerPage = 50;

// The byte of a character in the WinAnsi encoding of the fonts; none when it has none.
std::optional<char> win_ansi_byte(UChar32 c) {
  // In these two ranges the code point equals the byte. A negative c, which stands for bytes that
  // are no UTF-8, fails both tests and ends in the default.
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  switch (c) {
    case 0x20AC: return '\x80';
    case 0x201A: return '\x82';
    case 0x0192: return '\x83';
    case 0x201E: return '\x84';
    case 0x2026: return '\x85';
    case 0x2020: return '\x86';
    case 0x2021: return '\x87';
    case 0x02C6: return '\x88';
    case 0x2030: return '\x89';
    case 0x0160: return '\x8A';
    case 0x2039: return '\x8B';
    case 0x0152: return '\x8C';
    case 0x017D: return '\x8E';
    case 0x2018: return '\x91';
    case 0x2019: return '\x92';
    case 0x201C: return '\x93';
    case 0x201D: return '\x94';
    case 0x2022: return '\x95';
    case 0x2013: return '\x96';
    case 0x2014: return '\x97';
    case 0x02DC: return '\x98';
    case 0x2122: return '\x99';
    case 0x0161: return '\x9A';
    case 0x203A: return '\x9B';
    case 0x0153: return '\x9C';
    case 0x017E: return '\x9E';
    case 0x0178: return '\x9F';
    default: return std::nullopt;
  }
}

// The WinAnsi bytes of a character the fonts lack: its plain Latin letters when the fonts
// have them all, else "?".
std::string win_ansi_stand_in(UChar32 c) {
  std::string bytes;
  bool drawn = c >= 0;
  if (drawn) {
    const std::string latin = plain_latin(static_cast<char32_t>(c));
    for_each_utf8_character(latin, [&](std::string_view, UChar32 part) {
      const std::optional<char> byte = win_ansi_byte(part);
      if (byte) bytes += *byte;
      drawn = byte.has_value();
      return drawn;
    });
  }
  return drawn && !bytes.empty() ? bytes : "?";
}

std::string one_decimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

float right_text_width(std::string_view text, float size) {
  float ems = 0;
  for_each_utf8_character(text, [&](std::string_view, UChar32 c) {
    if ((c >= '0' && c <= '9') || c == 0x20AC) {
      ems += 0.556f;
    } else if (c == ',' || c == '.') {
      ems += 0.278f;
    } else {
      ems += 0.5f;
    }
    return true;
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
    // BT resets the text position, so the Td coordinates count from the page's origin and not from
    // the previous text.
    stream += std::string("BT /") + font + " " + size_text + " Tf 56 " + one_decimal(y) + " Td ";
    stream += pdf_string(line.text);
    stream += " Tj ET\n";
    if (line.right) {
      // For "1.234,50" at size 10: six digits and two marks make 6 * 0.556 + 2 * 0.278 = 3.892 em,
      // or 38.92 points, so x is written as 500.1.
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
  auto put = [&](char byte) {
    if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
    out += byte;
  };
  for_each_utf8_character(text, [&](std::string_view, UChar32 c) {
    if (std::optional<char> byte = win_ansi_byte(c)) {
      put(*byte);
    } else if (c >= 0 && u_isUWhiteSpace(c)) {
      put(' ');  // a line of the page cannot break: a tab or a line feed is a space
    } else if (c < 0 || !shows_nothing(static_cast<char32_t>(c))) {
      for (char stand_in : win_ansi_stand_in(c)) put(stand_in);
    }
    return true;
  });
  out += ')';
  return out;
}

std::string assemble_pdf(std::string_view header, std::span<const std::string> objects,
                         std::optional<std::size_t> info) {
  std::string file(header);
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    // The offset is taken before the object is appended and counts from the start of the file,
    // header included: behind write_pdf's 15-byte header, object 1 lies at 15.
    offsets.push_back(file.size());
    file += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = file.size();
  // One more than the objects, since the table also counts entry 0, the head of the free list.
  const std::string size = std::to_string(objects.size() + 1);
  file += "xref\n0 " + size + "\n0000000000 65535 f \n";
  // Ten digits plus these ten characters make the fixed 20 bytes by which readers find an entry,
  // so the space before the line feed must stay.
  for (std::size_t offset : offsets) file += ten_digits(offset) + " 00000 n \n";
  file += "trailer\n<< /Size " + size + " /Root 1 0 R" + (info ? " /Info " + std::to_string(*info) + " 0 R" : "") +
          " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return file;
}

std::string write_pdf(std::string_view title, std::span<const PdfLine> lines) {
  std::vector<std::string> streams;
  // 120 lines give pages of 50, 50 and 20.
  for (std::size_t first = 0; first < lines.size(); first += kLinesPerPage) {
    streams.push_back(page_stream(lines.subspan(first, std::min<std::size_t>(kLinesPerPage, lines.size() - first))));
  }
  if (streams.empty()) streams.emplace_back();

  std::vector<std::string> bodies;
  std::string kids;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (i > 0) kids += ' ';
    // Page objects take the even numbers from 6, as each is followed by its content stream: two
    // pages give "6 0 R 8 0 R".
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
    // Length counts the stream's bytes alone, without the line feed before endstream.
    bodies.push_back("<< /Length " + std::to_string(streams[i].size()) + " >>\nstream\n" + streams[i] +
                     "\nendstream");
  }

  // The four bytes above 127 in the second header line mark the file as binary for transfer
  // programs. The 5 is the place of the information object pushed above.
  return assemble_pdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", bodies, 5);
}

}  // namespace tarnivel
