/*
 * Checks the PDF writer at three levels: the encoding of a single string, the exact bytes of the
 * objects in a file, and what independent readers make of the result. Helpers cut an object's body
 * out of the file by its number and follow the cross-reference table to each object. The tests
 * lean on a fixed numbering: objects 1 to 5 belong to the whole file, and from 6 on each page
 * takes two, the page and then its content. The command-line tools qpdf, pdftotext and pdfinfo
 * must be installed.
 */
#include "logic/common/pdf_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/common/pdf_checks.h"

namespace tarnivel::pdf_writer_test {
namespace {

using logic_test::expect_valid_pdf;
using logic_test::pdf_text;

std::vector<PdfLine> numbered_lines(int count) {
  std::vector<PdfLine> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(pdf_text_item("line " + std::to_string(i)));
  return lines;
}

// The bytes of object k's body, between "k 0 obj\n" and "\nendobj".
std::string object_body(const std::string& file, int k) {
  // The leading line break keeps object 6 from being found inside `16 0 obj`. An object that is
  // not there gives an empty body, so the caller's comparison fails with a readable difference.
  const std::string head = "\n" + std::to_string(k) + " 0 obj\n";
  auto at = file.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  return file.substr(at, file.find("\nendobj\n", at) - at);
}

// Every cross-reference entry is 20 bytes and points at the first byte of its object's
// number line; the startxref offset points at "xref".
void expect_consistent_xref(const std::string& file, int objects) {
  auto startxref = file.rfind("startxref\n");
  // An ASSERT in this helper ends only the helper; the test that called it goes on.
  ASSERT_NE(startxref, std::string::npos);
  // The number ends at the line break, where stoul stops reading.
  const std::size_t xref = std::stoul(file.substr(startxref + 10));
  ASSERT_EQ(file.compare(xref, 5, "xref\n"), 0);
  // The table also counts entry 0, the head of the free list, so 7 objects give `0 8`.
  const std::string count_line = "0 " + std::to_string(objects + 1) + "\n";
  ASSERT_EQ(file.compare(xref + 5, count_line.size(), count_line), 0);
  std::size_t entry = xref + 5 + count_line.size();
  EXPECT_EQ(file.substr(entry, 20), "0000000000 65535 f \n");
  for (int k = 1; k <= objects; ++k) {
    entry += 20;
    const std::string line = file.substr(entry, 20);
    ASSERT_EQ(line.substr(10), " 00000 n \n") << "entry " << k;
    const std::size_t offset = std::stoul(line.substr(0, 10));
    // The 7 is the length of ` 0 obj` with its line break. Comparing the number as well catches an
    // offset that points at another object.
    EXPECT_EQ(file.compare(offset, std::to_string(k).size() + 7, std::to_string(k) + " 0 obj\n"), 0) << "object " << k;
  }
  // The trailer must follow the last entry at once, so one entry too many is noticed too.
  EXPECT_EQ(file.compare(entry + 20, 8, "trailer\n"), 0);
}

TEST(PdfString, WinAnsiBytesAndEscapes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // Some literals are split on purpose. A hex escape takes in every hex digit after it, so the `d`
  // behind `\xB3` has to start a new literal; the two question marks are kept apart because with
  // the bracket they would form a trigraph. The expected bytes are WinAnsi, one for each character
  // drawn, and a question mark stands for what has no counterpart.
  const Case cases[] = {
      {"Total (incl. VAT)", "(Total \\(incl. VAT\\))"},
      {"a\\b", "(a\\\\b)"},
      {"\xE2\x82\xAC 5", "(\x80 5)"},                   // euro sign
      {"caf\xC3\xA9", "(caf\xE9)"},                     // e acute
      {"\xE2\x80\x93\xE2\x80\x94", "(\x96\x97)"},       // en and em dash
      {"\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D", "(\x91\x92\x93\x94)"},
      {"\xCE\xB1\xE4\xB8\xAD", "(?" "?)"},                 // Greek alpha, a CJK character
      {"\xFF", "(?)"},                                  // no UTF-8 at all
      {"\xC2\xA0\xC3\xBF", "(\xA0\xFF)"},
      {"\xC5\xA0koda \xC5\x92uvre \xC5\xBD \xC5\xB8", "(\x8Akoda \x8Cuvre \x8E \x9F)"},  // WinAnsi 0x80-0x9F
      // Letters the fonts lack are drawn as their plain Latin letters.
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA Dvo\xC5\x99\xC3\xA1k \xC5\x91", "(L\xF3" "dz Dvor\xE1k o)"},
      {"\xF0\x9F\x98\x80!", "(?!)"},                    // an emoji has none
      // A line cannot break: white space is a space. What shows nothing is left out.
      {"tab\there\nnext\r\xC2\x85" "end", "(tab here next  end)"},
      {"a\x01" "b\xEF\xBF\xBE" "c\xE2\x80\x8D" "d\x7F", "(abcd)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_string(c.text), c.bytes) << c.text;
}

TEST(WritePdf, NoLinesGiveOneEmptyPage) {
  std::string file = write_pdf("Empty", {});
  // The four bytes above 127 in the second line tell other programs that the file is binary.
  EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_EQ(object_body(file, 2), "<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
  // Even without lines there is a content object, so the page's reference to it holds.
  EXPECT_EQ(object_body(file, 7), "<< /Length 0 >>\nstream\n\nendstream");
  EXPECT_EQ(object_body(file, 5), "<< /Producer (Tarnivel) /Title (Empty) >>");
  expect_consistent_xref(file, 7);
  // The size is one more than the 7 objects, because entry 0 counts.
  EXPECT_NE(file.find("trailer\n<< /Size 8 /Root 1 0 R /Info 5 0 R >>\nstartxref\n"), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
  expect_valid_pdf(file);
}

TEST(WritePdf, FiftyLinesAPage) {
  struct Case {
    int lines;
    const char* kids;
  };
  const Case cases[] = {
      {50, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>"},
      {51, "<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>"},
      {101, "<< /Type /Pages /Kids [6 0 R 8 0 R 10 0 R] /Count 3 >>"},
  };
  for (const Case& c : cases) {
    std::string file = write_pdf("Pages", numbered_lines(c.lines));
    EXPECT_EQ(object_body(file, 2), c.kids) << c.lines;
    // Rounds the pages up: 51 lines give (51 + 49) / 50 = 2 pages, so 5 + 2 * 2 = 9 objects.
    expect_consistent_xref(file, 5 + 2 * ((c.lines + 49) / 50));
  }
  std::string file = write_pdf("Pages", numbered_lines(51));
  std::string first = object_body(file, 7);
  EXPECT_NE(first.find("BT /F1 10 Tf 56 800.0 Td (line 1) Tj ET\n"), std::string::npos);
  // Lines are 15 points apart from 800 down: the 50th stands at 800 - 49 * 15 = 65.
  EXPECT_NE(first.find("BT /F1 10 Tf 56 65.0 Td (line 50) Tj ET\n"), std::string::npos);
  // The length of 41 includes the line break after `ET` but not the one before `endstream`, hence
  // the empty line. The 51st line starts at the top again.
  EXPECT_EQ(object_body(file, 9),
            "<< /Length 41 >>\nstream\nBT /F1 10 Tf 56 800.0 Td (line 51) Tj ET\n\nendstream");
  EXPECT_EQ(object_body(file, 8),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
            "/Contents 9 0 R >>");
  expect_valid_pdf(file);
  EXPECT_NE(pdf_text(file).find("line 51"), std::string::npos);
}

TEST(WritePdf, RightTextsEndAtTheRightMargin) {
  std::vector<PdfLine> lines = {pdf_text_item("Gross wage", "1.234,56"),
                                PdfLine{"Net", std::string("\xE2\x82\xAC 12"), true}};
  // The right margin lies at 595 - 56 = 539. The first amount is 38.92 points wide and starts at
  // 500.08, written as 500.1; the bold one is 23.85 wide and starts at 515.15, written as 515.2. A
  // change in the widths or the rounding shows up here.
  std::string stream = object_body(write_pdf("Payslip", lines), 7);
  // Six digits, a "." and a ",": 3.892 em at 10 points.
  EXPECT_NE(stream.find("BT /F1 10 Tf 500.1 800.0 Td (1.234,56) Tj ET\n"), std::string::npos) << stream;
  // A euro sign and two digits (0.556 each) and a space (0.5): 2.168 em at 11 points.
  EXPECT_NE(stream.find("BT /F2 11 Tf 56 785.0 Td (Net) Tj ET\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("BT /F2 11 Tf 515.2 785.0 Td (\x80 12) Tj ET\n"), std::string::npos) << stream;
}

TEST(WritePdf, ReadersAcceptItAndGiveTheTextsBack) {
  std::vector<PdfLine> lines = {PdfLine{"Payslip March (2026)", std::nullopt, true},
                                pdf_text_item("Caf\xC3\xA9 \xE2\x80\x93 wages", "\xE2\x82\xAC 1.234,56"),
                                pdf_text_item("Back\\slash", std::nullopt)};
  // With the 3 lines above this makes 63, enough for a second page. The last row carries 59 * 7 =
  // 413, which is looked for below to show that right texts of that page come through.
  for (int i = 0; i < 60; ++i) lines.push_back(pdf_text_item("row " + std::to_string(i), std::to_string(i * 7)));
  std::string file = write_pdf("Title (with parentheses) \xE2\x82\xAC", lines);
  EXPECT_EQ(object_body(file, 5), "<< /Producer (Tarnivel) /Title (Title \\(with parentheses\\) \x80) >>");
  expect_valid_pdf(file);
  std::string text = pdf_text(file);
  for (const char* expected : {"Payslip March (2026)", "Caf\xC3\xA9 \xE2\x80\x93 wages", "\xE2\x82\xAC 1.234,56",
                               "Back\\slash", "row 0", "row 59", "413"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // A named object, because its destructor removes the file and pdfinfo still has to read it.
  logic_test::PdfFile info_file(file);
  auto info = logic_test::run_command("pdfinfo '" + info_file.path + "'");
  // The run of blanks is pdfinfo's own column layout and part of the match.
  EXPECT_NE(info.output.find("Producer:        Tarnivel"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace tarnivel
