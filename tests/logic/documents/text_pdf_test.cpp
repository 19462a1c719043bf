/*
 * Checks a writer that turns lines of text into a one-page PDF, first by its exact bytes and then
 * through a reader. The object_body() helper cuts a numbered object out of the file, so that the
 * page size, the content stream and the fixed objects can each be compared alone. The remaining
 * tests check that the whole file is valid, also without any lines, and that its text can be read
 * back.
 */
#include "logic/documents/text_pdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/common/pdf_checks.h"

namespace tarnivel::text_pdf_test {
namespace {

using logic_test::expect_valid_pdf;
using logic_test::pdf_text;

std::string object_body(const std::string& file, int k) {
  const std::string head = std::to_string(k) + " 0 obj\n";
  // The newline in front keeps object 5 from being found inside "15 0 obj". An object that is not
  // there gives an empty string.
  auto at = file.find("\n" + head);
  if (at == std::string::npos) return {};
  at += head.size() + 1;
  return file.substr(at, file.find("\nendobj\n", at) - at);
}

TEST(WriteTextPdf, PageSizedByColumnsAndLines) {
  struct Case {
    std::size_t lines;
    std::uint64_t columns;
    std::uint32_t size;
    const char* media_box;
  };
  const Case cases[] = {
      {3, 42, 8, "/MediaBox [0 0 220.80 49.20]"},
      {0, 42, 8, "/MediaBox [0 0 220.80 29.20]"},  // one leading for no lines
      {1, 10, 10, "/MediaBox [0 0 84.00 36.50]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines(c.lines, "x");
    std::string file = write_text_pdf(lines, c.columns, c.size);
    EXPECT_NE(object_body(file, 3).find(c.media_box), std::string::npos) << object_body(file, 3);
  }
}

TEST(WriteTextPdf, ContentStreamAndObjects) {
  const std::vector<std::string> lines = {"Total (incl. VAT)", "C:\\till", "caf\xC3\xA9 \xE2\x82\xAC 3,50",
                                          "\xE4\xB8\xAD"};
  std::string file = write_text_pdf(lines, 42, 8);
  // Parentheses and backslashes are escaped, as they delimit PDF strings. The UTF-8 text becomes
  // WinAnsi, with é as E9 and the euro sign as 80; a character outside that set becomes a question
  // mark.
  const std::string stream =
      "BT /F1 8 Tf 10.00 TL 9.60 41.60 Td\n"
      "(Total \\(incl. VAT\\)) '\n"
      "(C:\\\\till) '\n"
      "(caf\xE9 \x80 3,50) '\n"
      "(?) '\n"
      "ET\n";
  // The length counts the stream up to and including the newline after ET, but not the extra
  // newline before endstream.
  EXPECT_EQ(object_body(file, 5), "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                                      "\nendstream");
  EXPECT_EQ(object_body(file, 1), "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(object_body(file, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  EXPECT_EQ(object_body(file, 3),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 220.80 59.20] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents 5 0 R >>");
  EXPECT_EQ(object_body(file, 4), "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(file.substr(0, 9), "%PDF-1.4\n");
  EXPECT_NE(file.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n"), std::string::npos);
  EXPECT_EQ(file.find("/Info"), std::string::npos);

  // Each cross-reference entry is 20 bytes and points at its object's number line.
  const std::size_t xref = std::stoul(file.substr(file.rfind("startxref\n") + 10));
  // The 29 bytes are "xref\n" (5), "0 6\n" (4) and the 20 of the free entry for object 0.
  ASSERT_EQ(file.compare(xref, 29, "xref\n0 6\n0000000000 65535 f \n"), 0);
  for (int k = 1; k <= 5; ++k) {
    // Entry k starts after the 9 header bytes and k entries of 20, so object 1 is at xref + 29.
    // Its first ten digits are the object's offset in the file.
    const std::string entry = file.substr(xref + 9 + 20 * k, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    EXPECT_EQ(file.compare(std::stoul(entry.substr(0, 10)), 8, std::to_string(k) + " 0 obj\n"), 0);
  }
  EXPECT_EQ(write_text_pdf(lines, 42, 8), file);  // the same lines, the same bytes
}

TEST(WriteTextPdf, NoLinesStillMakeAValidFile) {
  std::string file = write_text_pdf({}, 42, 8);
  EXPECT_NE(file.find("stream\nBT /F1 8 Tf 10.00 TL 9.60 11.60 Td\nET\n\nendstream"), std::string::npos);
  expect_valid_pdf(file);
}

TEST(WriteTextPdf, ReadersAcceptItAndGiveTheLinesBack) {
  // The literal is split before the final e because a hex escape takes in every hex digit that
  // follows, and e is one.
  const std::vector<std::string> lines = {
      "Bakkerij De Korenaar", "Total (incl. VAT)       \xE2\x82\xAC 12,50", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e  2x",
      "a line far longer than the forty-two columns of the receipt runs on"};
  std::string file = write_text_pdf(lines, 42, 8);
  expect_valid_pdf(file);
  std::string text = pdf_text(file);
  // The label and the amount are looked for separately, so the test does not depend on how the
  // reader gives back the spaces between them.
  for (const char* expected : {"Bakkerij De Korenaar", "Total (incl. VAT)", "\xE2\x82\xAC 12,50",
                               "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
}  // namespace tarnivel
