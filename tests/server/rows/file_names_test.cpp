/*
 * Checks file names in both directions: an upload's percent-encoded header value decoded to a
 * name, and a name turned into an attachment header value that joins an ASCII form and a
 * percent-encoded form, each also tested alone.
 */
#include "server/rows/file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnivel::file_names_test {
namespace {

TEST(UploadFileName, DecodesPercentEscapesAndFallsBackToAttachment) {
  struct Case {
    std::optional<std::string> header;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "attachment"},
      {"", "attachment"},
      {"%20%20", "attachment"},
      {"\t", "attachment"},
      {"%C2%A0", "attachment"},              // a no-break space is white space too
      {"Factuur%2012.pdf", "Factuur 12.pdf"},
      {"%20x%20", " x "},                    // not trimmed
      {"a%2", "a%2"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%%41", "%A"},                        // a "%" not followed by two digits is itself
      {"a+b", "a+b"},
      {"%c3%bc.txt", "\xC3\xBC.txt"},        // either case of hexadecimal digits
      {"%FF", "\xEF\xBF\xBD"},
      {"x%E2%82", "x\xEF\xBF\xBD"},          // a cut-off sequence is one replacement
      {"\xC3\xBC.txt", "attachment"},        // raw bytes outside ASCII: no usable header
      {"a\x01" "b", "attachment"},
  };
  for (const Case& c : cases) {
    // A missing header reaches the function as a null pointer, an empty one as a pointer to an
    // empty string; both must give the fallback name.
    const std::string* header = c.header ? &*c.header : nullptr;
    EXPECT_EQ(upload_file_name(header), c.name) << (c.header ? *c.header : "(no header)");
  }
}

TEST(DownloadFileName, AsciiFormReplacesEachUnsafeCharacterOnce) {
  // Counted by character, not by byte: the two letters here take two bytes each and leave two
  // underscores, not four.
  EXPECT_EQ(ascii_file_name("Gr\xC3\xB6\xC3\x9F" "e 1\\2.pdf"), "Gr__e 1_2.pdf");
  EXPECT_EQ(ascii_file_name("say \"hi\".txt"), "say _hi_.txt");
  EXPECT_EQ(ascii_file_name("tab\there\x7F"), "tab_here_");
  EXPECT_EQ(ascii_file_name("\xE2\x82\xAC \xF0\x9F\x98\x80"), "_ _");  // three and four bytes
  EXPECT_EQ(ascii_file_name("!~"), "!~");
}

TEST(DownloadFileName, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_file_name("Offerte mei.pdf"), "Offerte%20mei.pdf");
  // Encoded byte by byte, so one two-byte letter gives two escapes, in upper-case digits.
  EXPECT_EQ(percent_encode_file_name("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(percent_encode_file_name("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode_file_name("a/b\"c\\%"), "a%2Fb%22c%5C%25");
  EXPECT_EQ(percent_encode_file_name(""), "");
}

TEST(DownloadFileName, DispositionCarriesBothForms) {
  EXPECT_EQ(attachment_disposition("Offerte mei.pdf"),
            "attachment; filename=\"Offerte mei.pdf\"; filename*=UTF-8''Offerte%20mei.pdf");
  // A bare quote would end the quoted form early, so it becomes an underscore there, while the
  // encoded form keeps it as %22.
  EXPECT_EQ(attachment_disposition("a\"b"), "attachment; filename=\"a_b\"; filename*=UTF-8''a%22b");
}

}  // namespace
}  // namespace tarnivel
