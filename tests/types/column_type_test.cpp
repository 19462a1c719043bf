/*
 * Checks how a column type is named, which cells it accepts, how it is stored as JSON and how a
 * word of a release document becomes one. A type is a kind plus a text, used here by Checked for
 * an identifier and by Reference for a target. One list of expected words serves both the name
 * lookup and the JSON reader, whose refusals must agree. Stored types are written, read back and
 * compared.
 */
#include "types/column_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/json_reader.h"
#include "types/json_writer.h"

namespace tarnivel::column_type_test {
namespace {

using Kind = ColumnType::Kind;

// Refusals are compared as whole strings, so order, commas and back-quotes must match the message
// exactly.
const std::string kAllWords =
    "`Text`, `Code`, `Integer`, `Boolean`, `Amount`, `Money`, `Price`, `Quantity`, "
    "`Percentage`, `Duration`, `Distance`, `Temperature`, `Date`, `Timestamp`, `Period`, "
    "`Time`, `Span`, `TimeZone`, `Checked`, `SerialNumber`, `Address`, `SepaMandate`, "
    "`Validity`, `Channel`, `Recurrence`, `Password`, `Secret`, `Enum`, `Role`, `Domain`, "
    "`Reference`, `AnyReference`";

TEST(ColumnTypeWords, NamesAndTheirRefusal) {
  // Casting each number below kKindCount only works while the kinds run from 0 without gaps.
  for (std::size_t i = 0; i < ColumnType::kKindCount; ++i) {
    auto kind = static_cast<Kind>(i);
    auto back = read_column_type_name(column_kind_word(kind));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, kind);
  }
  // Lookup takes the exact word, so case and a trailing space count, and the refusal repeats the
  // word even when it is empty.
  for (std::string word : {"Iban", "text", "", "Checked "}) {
    auto got = read_column_type_name(word);
    ASSERT_FALSE(got.has_value()) << word;
    EXPECT_EQ(got.error(), "unknown variant `" + word + "`, expected one of " + kAllWords);
  }
  // A Checked type answers with the name of its identifier, while a Reference keeps the kind's own
  // word and leaves its target out.
  EXPECT_EQ(column_type_word(ColumnType::checked("Iban")), "Iban");
  EXPECT_EQ(column_type_word(ColumnType::reference("relation")), "Reference");
  EXPECT_EQ(column_type_word({Kind::Role, {}}), "Role");
  EXPECT_EQ(column_type_word({Kind::AnyReference, {}}), "AnyReference");
}

TEST(ColumnTypeFits, CellsFitTheirOwnColumnsOnly) {
  // One cell of every variant; it fits exactly the kinds that hold its variant.
  const std::vector<Value> cells = {
      Value::Text{"x"}, Value::Code{"x"}, Value::Checked{"x"}, Value::Integer{1},
      Value::Boolean{true}, Value::Amount{1}, Value::Price{1}, Value::Quantity{1},
      Value::Percentage{1}, Value::Temperature{1}, Value::Money{1, "EUR"}, Value::Duration{1},
      Value::Distance{1}, Value::Date{1}, Value::Timestamp{1}, Value::Period{2026, 1},
      Value::Time{1}, Value::Span{{1, TimeUnit::Day}}, Value::TimeZone{"UTC"},
      Value::SerialNumber{"F", 1, 4}, Value::AddressCell{}, Value::SepaMandate{},
      Value::Validity{1, std::nullopt}, Value::Channel{}, Value::Recurrence{}, Value::Password{"p"},
      Value::Secret{"s"}, Value::Enum{0}, Value::Reference{1}, Value::AnyReference{1, 1}};
  // Null is the one variant without a cell, and the next test covers it. A variant added to Value
  // without a cell here fails at this line.
  ASSERT_EQ(cells.size() + 1, Value::kVariantCount);
  for (const Value& cell : cells) {
    int fits = 0;
    for (std::size_t i = 0; i < ColumnType::kKindCount; ++i) {
      ColumnType type{static_cast<Kind>(i), {}};
      bool want = column_value_tag(type.kind) == cell.tag();
      // Three names put the cell Enum{0} in range, so that only the variant decides the outcome.
      EXPECT_EQ(value_fits_column(cell, type, 3), want)
          << value_variant_name(cell.tag()) << " in " << column_kind_word(type.kind);
      fits += want;
    }
    // The expectation above comes from column_value_tag, so a wrong mapping there could go
    // unnoticed. This count is independent: Enum, Role and Domain all hold an Enum cell.
    EXPECT_EQ(fits, cell.is<Value::Enum>() ? 3 : 1) << value_variant_name(cell.tag());
  }
}

TEST(ColumnTypeFits, TheRulesOfEachKind) {
  struct Case {
    Value cell;
    ColumnType type;
    std::size_t names;
    bool fits;
  };
  // An Enum index must be below the number of names: 2 fits among 3 but not among 2, and 0 does
  // not fit among none. The text of a Checked type is not compared with the cell, so an IBAN
  // passes in an Email column.
  const Case cases[] = {
      {Value::Null{}, {Kind::Password, {}}, 0, true},
      {Value::Null{}, ColumnType::checked("Iban"), 0, true},
      {Value::Null{}, {Kind::Enum, {}}, 0, true},
      {Value::Null{}, ColumnType::reference("relation"), 0, true},
      {Value::Enum{2}, {Kind::Enum, {}}, 3, true},
      {Value::Enum{2}, {Kind::Enum, {}}, 2, false},
      {Value::Enum{2}, {Kind::Role, {}}, 3, true},
      {Value::Enum{2}, {Kind::Domain, {}}, 2, false},
      {Value::Enum{0}, {Kind::Domain, {}}, 0, false},
      {Value::Enum{2}, {Kind::Text, {}}, 3, false},
      {Value::Checked{"NL91ABNA0417164300"}, ColumnType::checked("Iban"), 0, true},
      {Value::Checked{"NL91ABNA0417164300"}, ColumnType::checked("Email"), 0, true},
      {Value::Reference{7}, ColumnType::reference("relation"), 0, true},
      {Value::Reference{7}, ColumnType::reference("invoice"), 0, true},
      {Value::Reference{7}, {Kind::AnyReference, {}}, 0, false},
      {Value::Text{"x"}, {Kind::Code, {}}, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_fits_column(c.cell, c.type, c.names), c.fits)
        << value_variant_name(c.cell.tag()) << " in " << column_type_word(c.type);
}

std::string written(const ColumnType& type) {
  std::string out;
  JsonWriter w(out);
  write_column_type(w, type);
  return out;
}

std::expected<ColumnType, JsonError> read(std::string_view json) {
  JsonReader r(json);
  auto type = read_column_type(r);
  if (type) {
    // finish() is asked only after a type was read, and its error then replaces that type.
    auto end = r.finish();
    if (!end) return std::unexpected(end.error());
  }
  return type;
}

TEST(ColumnTypeStored, WritesAndReadsTheCatalogueForm) {
  struct Case {
    ColumnType type;
    std::string json;
  };
  const Case cases[] = {
      {{Kind::Date, {}}, R"("Date")"},
      {{Kind::Role, {}}, R"("Role")"},
      {ColumnType::checked("Iban"), R"({"Checked":"Iban"})"},
      {ColumnType::reference("relation"), R"({"Reference":"relation"})"},
      {ColumnType::reference("a\"b"), R"({"Reference":"a\"b"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.type), c.json);
    auto back = read(c.json);
    ASSERT_TRUE(back.has_value()) << c.json << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.type);
  }
  // A bare word may also come as an object with null.
  auto text = read(R"({"Text":null})");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, (ColumnType{Kind::Text, {}}));
  auto spaced = read(R"( { "Checked" : "Uzovi" } )");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(*spaced, ColumnType::checked("Uzovi"));
}

TEST(ColumnTypeStored, RefusesOtherShapes) {
  struct Case {
    std::string json;
    // Left empty where only the refusal itself matters and the wording is not pinned.
    std::string message;
  };
  // Checked and Reference need their text, so the bare word is refused; Text takes none, so a
  // string beside it is refused.
  const Case cases[] = {
      {R"("Checked")", "invalid type: unit variant, expected newtype variant"},
      {R"("Reference")", "invalid type: unit variant, expected newtype variant"},
      {R"("text")", "unknown variant `text`, expected one of " + kAllWords},
      {R"("Iban")", "unknown variant `Iban`, expected one of " + kAllWords},
      {R"({"Iban":"x"})", "unknown variant `Iban`, expected one of " + kAllWords},
      {R"({"Text":"x"})", ""},
      {R"({"Checked":null})", ""},
      {R"({"Checked":"Iban","Text":null})", ""},
      {R"({})", ""},
      {R"(5)", ""},
      {R"(["Text"])", ""},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message, c.message) << c.json;
    }
  }
}

TEST(ColumnTypeRelease, WordsOfTheReleaseDocument) {
  auto is_kind = [](std::string_view word) {
    return word == "Iban" || word == "Email" || word == "Currency";
  };
  // A word that is no kind but is known to is_kind becomes a Checked type with that name.
  EXPECT_EQ(column_type_from_release_word("Iban", std::nullopt, is_kind), ColumnType::checked("Iban"));
  EXPECT_EQ(column_type_from_release_word("Date", std::nullopt, is_kind), (ColumnType{Kind::Date, {}}));
  EXPECT_EQ(column_type_from_release_word("Domain", std::nullopt, is_kind), (ColumnType{Kind::Domain, {}}));
  EXPECT_EQ(column_type_from_release_word("Reference", "relation", is_kind),
            ColumnType::reference("relation"));
  EXPECT_EQ(column_type_from_release_word("Reference", std::nullopt, is_kind), std::nullopt);
  EXPECT_EQ(column_type_from_release_word("Checked", std::nullopt, is_kind), std::nullopt);
  // Checked is refused even when the lookup accepts every word, so it cannot become a Checked type
  // named "Checked".
  EXPECT_EQ(column_type_from_release_word("Checked", std::nullopt, [](std::string_view) { return true; }),
            std::nullopt);
  EXPECT_EQ(column_type_from_release_word("iban", std::nullopt, is_kind), std::nullopt);
  EXPECT_EQ(column_type_from_release_word("date", std::nullopt, is_kind), std::nullopt);
}

}  // namespace
}  // namespace tarnivel
