/*
 * Checks how an action's JSON arguments become typed cells, ids, row references and uploaded text,
 * and which refusal a bad one gets. The readers take an argument by name and return a value or an
 * ApiError that usually names that argument as its column, so that a client can mark the field at
 * fault. Typed cells, ids and references may be absent, whereas an upload must be given.
 * References and uploads are also looked up in the engine, so their tests store a row or an
 * attachment first.
 */
#include "logic/core/arguments.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/attachments.h"
#include "logic/core/logic_fixture.h"
#include "types/hex.h"

namespace tarnivel::arguments_test {
namespace {

using logic_test::Administration;
using logic_test::parse_object;
using logic_test::system_context;

std::string body(const ApiError& error) { return render_error_body(error); }

TEST(ArgumentsRead, TypedCellsAndTheirRefusals) {
  auto arguments = parse_object(R"({"n":5,"none":null,"word":"x","date":"2026-02-30","iban":"NL00","amount":"12.5"})");
  const ColumnType integer{ColumnType::Kind::Integer, {}};
  EXPECT_EQ(*read_argument(arguments, "n", integer), Value(Value::Integer{5}));
  // A JSON null and a missing name both succeed with a null cell; whether the argument is required
  // is for the caller to decide.
  EXPECT_TRUE(read_argument(arguments, "none", integer)->is_null());
  EXPECT_TRUE(read_argument(arguments, "absent", integer)->is_null());
  // An amount is kept in hundredths, so the text "12.5" becomes 1250.
  EXPECT_EQ(*read_argument(arguments, "amount", ColumnType{ColumnType::Kind::Amount, {}}),
            Value(Value::Amount{1250}));

  auto refused = read_argument(arguments, "word", integer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().code, "invalid");
  EXPECT_EQ(refused.error().column(), "word");
  ASSERT_EQ(refused.error().params().size(), 2u);
  // The order of the parameters is checked too: type comes before why in the rendered body.
  EXPECT_EQ(refused.error().params().begin()->key(), "type");
  EXPECT_EQ(refused.error().params().at("type"), "Integer");
  EXPECT_TRUE(refused.error().params().at("why").is_string());

  refused = read_argument(arguments, "iban", ColumnType::checked("Iban"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().params().at("type"), "Iban");
  refused = read_argument(arguments, "date", ColumnType{ColumnType::Kind::Date, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().params().at("why"), "\"2026-02-30\" is not a date, YYYY-MM-DD");
}

TEST(ArgumentsRead, Ids) {
  // An id has to be an unsigned JSON integer: 5.0 is refused although it is whole, and so is "5"
  // in quotes. The value of g is 2^64 - 1, the largest such integer, which a signed 64-bit reading
  // could not hold.
  auto arguments = parse_object(R"({"a":5,"b":5.0,"c":-1,"d":"5","e":{},"f":null,"g":18446744073709551615})");
  EXPECT_EQ(*read_id_argument(arguments, "a"), std::optional<std::uint64_t>(5));
  EXPECT_EQ(*read_id_argument(arguments, "g"), std::optional<std::uint64_t>(18446744073709551615ull));
  EXPECT_EQ(*read_id_argument(arguments, "f"), std::nullopt);
  EXPECT_EQ(*read_id_argument(arguments, "absent"), std::nullopt);
  for (const char* name : {"b", "c", "d", "e"}) {
    auto refused = read_id_argument(arguments, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(body(refused.error()),
              std::string(R"({"code":"invalid","params":{"why":"an id"},"column":")") + name + "\"}");
  }
}

TEST(ArgumentsRead, RowReferences) {
  Administration adm;
  std::uint64_t id = adm.insert("relation", {{"name", Value::Text{"Jansen"}}});
  auto reader = begin_read(*adm.engine, system_context());
  // Keys other than table and id are ignored, as in good. A well-formed reference to a row that
  // does not exist is "missing" without a column, while an unknown table counts as a malformed
  // argument and names its column.
  auto arguments = parse_object(
      R"({"good":{"table":"relation","id":1,"extra":true},"gone":{"table":"relation","id":9},)"
      R"("table":{"table":"nowhere","id":1},"text":"relation","negative":{"table":"relation","id":-1},)"
      R"("fraction":{"table":"relation","id":1.0}})");
  EXPECT_EQ(*read_row_reference(reader, arguments, "good"),
            Value(Value::AnyReference{adm.table("relation").number, id}));
  EXPECT_TRUE(read_row_reference(reader, arguments, "absent")->is_null());
  EXPECT_EQ(body(read_row_reference(reader, arguments, "gone").error()),
            R"({"code":"missing","params":{},"column":null})");
  for (const char* name : {"table", "text", "negative", "fraction"}) {
    auto refused = read_row_reference(reader, arguments, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(body(refused.error()), std::string(R"({"code":"invalid","params":{"why":"{ table, id } of a row"},)") +
                                         R"("column":")" + name + "\"}");
  }
}

TEST(ArgumentsRead, Uploads) {
  Administration adm;
  // The upload starts with two byte order marks and holds \xFF, a byte that is never valid in
  // UTF-8, so reading it back must both strip and repair. What is returned on storing is the hash
  // by which the argument refers to it.
  auto stored = write_pending_attachment(*adm.engine, "\xEF\xBB\xBF\xEF\xBB\xBFname;amount\n\xFFJansen;5\n");
  ASSERT_TRUE(stored) << stored.error();
  std::string hash = to_hex(std::span<const std::uint8_t>(stored->data(), stored->size()));
  std::string upper = hash;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  boost::json::object arguments;
  arguments["file"] = hash;
  arguments["upper"] = upper;
  arguments["path"] = "../../etc/passwd";
  arguments["unknown"] = std::string(64, 'a');
  arguments["number"] = 5;
  auto write = begin_write(*adm.engine, system_context());
  ActionCall call{std::nullopt, write, adm.state, arguments, 0};

  auto text = read_upload_argument(call, "file");
  ASSERT_TRUE(text) << body(text.error());
  // Both marks are gone and the invalid byte has become U+FFFD, encoded as EF BF BD, so later code
  // gets valid UTF-8.
  EXPECT_EQ(*text, "name;amount\n\xEF\xBF\xBDJansen;5\n");

  // The right hash in capitals, a file path and an unknown hash get the same answer. A hash has to
  // match as to_hex writes it, and a path is not followed.
  for (const char* name : {"upper", "path", "unknown"}) {
    auto refused = read_upload_argument(call, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(body(refused.error()), std::string(R"({"code":"invalid","params":{"why":"no upload of this hash"},)") +
                                         R"("column":")" + name + "\"}");
  }
  // A value that is not a string is treated as if the upload had not been given, hence "required"
  // and not "invalid".
  for (const char* name : {"number", "absent"}) {
    auto refused = read_upload_argument(call, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(body(refused.error()), std::string(R"({"code":"required","params":{},"column":")") + name + "\"}");
  }
}

}  // namespace
}  // namespace tarnivel
