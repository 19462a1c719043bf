// The G-standard product file and the surcharge postcodes, read from uploaded files.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/general_practice_imports.h"

namespace tarnivel::general_practice_imports_test {
namespace {

using namespace care_test;

// Uploads small files, runs the two imports on them and reads the tables back as lines of words.
// The import gets what the upload returned, as text in its parameters, so the upload has to come
// first. Comparing the whole table shows rows that should not have been made as well as those that
// should. The day is fixed at 2026-05-04, which sets the start of the postcodes when a test gives
// no date.
class PracticeImports : public ::testing::Test {
 protected:
  // The name is the heading of the column that holds the product names, not a product's name. It
  // goes into the JSON unescaped, so it must not contain quotes or backslashes.
  std::expected<void, ApiError> import_products(std::string_view file, std::string_view name = "NAAM") {
    return books.call_on(import_g_standard, "2026-05-04", std::nullopt,
                         R"({"name": ")" + std::string(name) + R"(", "file": ")" + books.upload(file) + R"("})");
  }
  // The dates are further JSON members and must begin with a comma, as in , "from": "2027-01-01".
  std::expected<void, ApiError> import_postcodes(std::string_view file, std::string_view dates = "") {
    return books.call_on(import_surcharge_postcodes, "2026-05-04", std::nullopt,
                         R"({"file": ")" + books.upload(file) + "\"" + std::string(dates) + "}");
  }
  // Each product as "code name zi_number".
  std::vector<std::string> products() {
    FoundTable t = books.table("product");
    std::vector<std::string> out;
    for (const Row& row : books.rows("product"))
      out.push_back(cell_words(cell(t.table, row, "code")) + " " + cell_words(cell(t.table, row, "name")) + " " +
                    cell_words(cell(t.table, row, "zi_number")));
    return out;
  }
  // Each row as its postcode and its period, such as 2026-01-01..2026-06-30; the tests look for
  // the period within the line.
  std::vector<std::string> postcodes() {
    FoundTable t = books.table("surcharge_postcode");
    std::vector<std::string> out;
    for (const Row& row : books.rows("surcharge_postcode"))
      out.push_back(cell_words(cell(t.table, row, "postcode")) + " " + cell_words(cell(t.table, row, "valid")));
    return out;
  }
  Practice books;
};

TEST_F(PracticeImports, ProductsAreCreatedOrRenamedByTheirArticleNumber) {
  // Two products share one article number: the import renames the first and leaves the second
  // alone.
  books.insert("product", {{"code", code("OUD-1")}, {"name", text("Oud")}, {"zi_number", code("12345678")}});
  books.insert("product", {{"code", code("OUD-2")}, {"name", text("Oud")}, {"zi_number", code("12345678")}});
  books.insert("product", {{"code", code("LEEG")}, {"name", text("Zonder nummer")}, {"zi_number", code("")}});
  ASSERT_TRUE(import_products("\xEF\xBB\xBFNR; ATKODE ;NAAM\r\n"
                              "1;12345678;Paracetamol 500mg\r\n"
                              "2;87654321;Ibuprofen 400mg\r\n"
                              "3;87654321;Ibuprofen 400 mg\r\n"
                              "4;;Zonder code\r\n"
                              "5;11111111\r\n"
                              "\r\n"
                              "6;22222222;\r\n"));
  // A renamed product keeps its own code, here OUD-1, while a new one takes the article number as
  // its code as well.
  EXPECT_EQ(products(), (std::vector<std::string>{"OUD-1 Oud 12345678", "OUD-2 Paracetamol 500mg 12345678",
                                                  "LEEG Zonder nummer ", "87654321 Ibuprofen 400 mg 87654321",
                                                  "22222222  22222222"}));
}

TEST_F(PracticeImports, MalformedBytesAreReadAsText) {
  // Bytes that are no UTF-8 become replacement characters; a quote left open does not
  // stop the import.
  ASSERT_TRUE(import_products("ATKODE;NAAM\n11111111;Zalf \xff\xfe\n22222222;\"open\n33333333;x\n"));
  // What the open quote swallows is left open here; the line before it must come through, with one
  // replacement character for each of the two bad bytes.
  const std::vector<std::string> made = products();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made[0], "11111111 Zalf \xEF\xBF\xBD\xEF\xBF\xBD 11111111");
}

// Files saved from a spreadsheet often begin with a byte order mark: the first field's
// name or value is read without it.
TEST_F(PracticeImports, AByteOrderMarkImportsLikeTheFileWithout) {
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, and the A of ATKODE is one.
  ASSERT_TRUE(import_products("\xEF\xBB\xBF" "ATKODE;NAAM\r\n12345678;Paracetamol 500mg\r\n"));
  ASSERT_TRUE(import_products("ATKODE;NAAM\r\n87654321;Ibuprofen 400mg\r\n"));
  EXPECT_EQ(products(), (std::vector<std::string>{"12345678 Paracetamol 500mg 12345678",
                                                  "87654321 Ibuprofen 400mg 87654321"}));
  // The postcode read behind the mark is the one the same file without it names.
  ASSERT_TRUE(import_postcodes("\xEF\xBB\xBF" "1234 AB\r\n"));
  const std::vector<std::string> added = postcodes();
  ASSERT_EQ(added.size(), 1u);
  // Adding nothing proves the point: had the mark become part of the first postcode, this file
  // would bring a second row.
  ASSERT_TRUE(import_postcodes("1234 AB\r\n"));
  EXPECT_EQ(postcodes(), added);
}

TEST_F(PracticeImports, ProductFileRefusals) {
  // Field names are matched with their case, so atkode is not ATKODE. An empty file fails in the
  // same way, and a missing name field is laid to the name parameter instead of the file.
  const struct {
    const char* file;
    const char* name;
    const char* expected;
  } cases[] = {
      {"atkode;NAAM\n1;x\n", "NAAM", R"({"code":"invalid","params":{"why":"the file names no field ATKODE"},"column":"file"})"},
      {"", "NAAM", R"({"code":"invalid","params":{"why":"the file names no field ATKODE"},"column":"file"})"},
      {"ATKODE;NAAM\n1;x\n", "OMSCHRIJVING",
       R"({"code":"invalid","params":{"why":"the file names no field OMSCHRIJVING"},"column":"name"})"},
  };
  for (const auto& c : cases) {
    auto refused = import_products(c.file, c.name);
    ASSERT_FALSE(refused) << c.file;
    EXPECT_EQ(body(refused.error()), c.expected);
  }
  // A name that is not text counts as not given, hence "required" and not "invalid".
  auto no_name = books.call_on(import_g_standard, "2026-05-04", std::nullopt,
                               R"({"name": 3, "file": ")" + books.upload("ATKODE\n1\n") + R"("})");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().code, "required");
  EXPECT_EQ(no_name.error().column().value_or(""), "name");
  EXPECT_TRUE(products().empty());
}

TEST_F(PracticeImports, PostcodesAreAddedOnceFromTheDateOn) {
  // Five lines give two rows: the heading and "onzin" are no postcodes and are passed over, and
  // the repeated 1234 AB is added once.
  ASSERT_TRUE(import_postcodes("postcode\n1234 AB\n9999ZZ\n1234 AB\nonzin\n"));
  const std::vector<std::string> first = postcodes();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0].find(" 2026-01-01.."), std::string::npos) << first[0];  // from 1 January of today's year

  // The same file again from the same date adds nothing; open-ended rows cover every later date.
  ASSERT_TRUE(import_postcodes("1234 AB\n9999ZZ\n"));
  // Starts a year later, but the open-ended row from 2026 already covers that day.
  ASSERT_TRUE(import_postcodes("1234 AB\n", R"(, "from": "2027-01-01")"));
  EXPECT_EQ(postcodes(), first);
}

TEST_F(PracticeImports, BoundedPostcodesAreFollowedByNewRows) {
  // Ends on 30 June, so the import from 1 July finds that day uncovered and adds a row. The one
  // from 1 March starts within this first row and adds nothing, which leaves two.
  ASSERT_TRUE(import_postcodes("1234 AB\n", R"(, "from": "2026-01-01", "to": "2026-06-30")"));
  ASSERT_TRUE(import_postcodes("1234 AB\n", R"(, "from": "2026-07-01")"));
  ASSERT_TRUE(import_postcodes("1234 AB\n", R"(, "from": "2026-03-01")"));
  const std::vector<std::string> rows = postcodes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("2026-01-01..2026-06-30"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("2026-07-01.."), std::string::npos) << rows[1];
}

TEST_F(PracticeImports, AFileWithoutPostcodesIsRefused) {
  // Lines that are no postcode are skipped one by one, but a file that yields none at all is
  // refused.
  for (std::string_view file : {"", "postcode\nonzin\n"}) {
    auto refused = import_postcodes(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), R"({"code":"invalid","params":{"why":"no postcode in the file"},"column":"file"})");
  }
  auto bad_date = import_postcodes("1234 AB\n", R"(, "from": "gisteren")");
  ASSERT_FALSE(bad_date);
  EXPECT_EQ(bad_date.error().column().value_or(""), "from");
  // Both dates are valid by themselves; the order is what fails, and the answer points at the end
  // date.
  auto backwards = import_postcodes("1234 AB\n", R"(, "from": "2027-01-01", "to": "2026-01-01")");
  ASSERT_FALSE(backwards);
  EXPECT_EQ(body(backwards.error()), R"({"code":"invalid","params":{"why":"to before from"},"column":"to"})");
  // None of the refused imports left a row behind, not even those whose file held a valid
  // postcode.
  EXPECT_TRUE(postcodes().empty());
}

}  // namespace
}  // namespace tarnivel
