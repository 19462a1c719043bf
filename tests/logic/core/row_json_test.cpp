#include "logic/core/row_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarnivel::row_json_test {
namespace {

using K = ColumnType::Kind;

Column column(std::string name, ColumnType type, std::vector<std::string> values = {}, bool hidden = false) {
  Column c;
  c.name = std::move(name);
  c.ty = std::move(type);
  c.values = std::move(values);
  c.hidden = hidden;
  return c;
}

ColumnType type_of(K kind) { return {kind, ""}; }

// Two tables: AnyReference cells name the other by its place.
std::vector<Table> tables() {
  Table invoice;
  invoice.name = "invoice";
  invoice.columns.push_back(column("number", type_of(K::Text)));

  Table sample;
  sample.name = "sample";
  for (Column c : {column("text", type_of(K::Text)), column("integer", type_of(K::Integer)),
                   column("flag", type_of(K::Boolean)), column("amount", type_of(K::Amount)),
                   column("money", type_of(K::Money)), column("state", type_of(K::Enum), {"draft", "sent"}),
                   column("relation", ColumnType::reference("relation")), column("any", type_of(K::AnyReference)),
                   column("gone", type_of(K::Text), {}, true), column("secret", type_of(K::Secret)),
                   column("password", type_of(K::Password)), column("quote \"\\\n\x01é", type_of(K::Text)),
                   column("date", type_of(K::Date)), column("code", type_of(K::Code))})
    sample.columns.push_back(std::move(c));

  // A release may name a column like a member the row has already: it takes that place.
  Table shadowing;
  shadowing.name = "shadowing";
  shadowing.columns.push_back(column("note", type_of(K::Text)));
  shadowing.columns.push_back(column("tx", type_of(K::Integer)));
  shadowing.columns.push_back(column("id", type_of(K::Text)));

  Table empty;
  empty.name = "empty";
  return {invoice, sample, shadowing, empty};
}

std::string written(const std::vector<Table>& list, std::uint32_t table, const Row& row,
                    std::span<const std::string> left_out = {}) {
  std::string out = "[";  // the writer appends after what is there
  RowJsonWriter(list, table, left_out).append(out, row);
  return out.substr(1);
}

std::string built(const std::vector<Table>& list, std::uint32_t table, const Row& row,
                  std::span<const std::string> left_out = {}) {
  boost::json::object object = row_to_json(list, table, row);
  for (const std::string& name : left_out) object.stable_erase(name);
  return boost::json::serialize(object);
}

TEST(RowJsonWriter, WritesTheBytesOfTheRowsObject) {
  const std::vector<Table> list = tables();
  struct Case {
    const char* what;
    std::uint32_t table;
    Row row;
  };
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases{
      {"every cell set",
       1,
       {{Value::Text{"a \"quoted\"\ttext é ☃ \x7f"}, Value::Integer{std::numeric_limits<std::int64_t>::min()},
         Value::Boolean{true}, Value::Amount{-5}, Value::Money{1250, "EUR"}, Value::Enum{1},
         Value::Reference{most}, Value::AnyReference{0, 7}, Value::Text{"hidden"}, Value::Secret{"sealed"},
         Value::Password{"$argon2id$"}, Value::Text{"\\"}, Value::Date{20527}, Value::Code{"NL\"01"}},
        most,
        most - 1}},
      {"every cell null", 1, {std::vector<Value>(14, Value{}), 1, 2}},
      {"fewer cells than columns", 1, {{Value::Text{"only"}, Value::Integer{7}}, 3, 4}},
      {"an enum past its names, a reference to no table", 1,
       {{Value{}, Value{}, Value::Boolean{false}, Value{}, Value{}, Value::Enum{9}, Value{}, Value::AnyReference{99, 1}},
        5,
        6}},
      {"columns named id and tx", 2, {{Value::Text{"n"}, Value::Integer{-1}, Value::Text{"shadow"}}, 8, 9}},
      {"no columns", 3, {{}, 10, 11}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(list, c.table, c.row), built(list, c.table, c.row)) << c.what;
    // Members left out, the first among them: the others keep their order.
    for (const std::vector<std::string>& left_out : std::vector<std::vector<std::string>>{
             {"id"}, {"secret", "text"}, {"tx", "nothing by this name"}, {"id", "tx", "note"}}) {
      EXPECT_EQ(written(list, c.table, c.row, left_out), built(list, c.table, c.row, left_out))
          << c.what << " less " << left_out.front();
    }
  }
}

// A kept writer is the writer of the catalogue asked for: never one kept for a catalogue
// that another replaced (a migration) or that is gone, even when the new one lies where
// the old one did; a table displaced from the thread's kept ones is made again; and no
// kept writer keeps its catalogue alive.
TEST(KeptRowWriter, WritesTheCatalogueAskedFor) {
  auto tables_of = [](std::vector<std::string> names) {
    Catalogue catalogue;
    for (const std::string& name : names) {
      Table table;
      table.name = name;
      table.columns.push_back(column(name + "_note", type_of(K::Text)));
      catalogue.tables.push_back(std::move(table));
    }
    return catalogue;
  };
  // The catalogues made in this storage lie at one address, one after the other, whatever
  // the allocator does with freed blocks; each has a count of its own.
  alignas(Catalogue) unsigned char storage[sizeof(Catalogue)];
  auto in_storage = [&](std::vector<std::string> names) {
    return SharedCatalogue(new (storage) Catalogue(tables_of(std::move(names))),
                           [](const Catalogue* c) { c->~Catalogue(); });
  };
  const Row row{{Value::Text{"n"}}, 1, 2};
  auto kept = [&](const SharedCatalogue& catalogue, std::uint32_t table) {
    std::string out;
    kept_row_writer(catalogue, table)->append(out, row);
    return out;
  };
  SharedCatalogue before = in_storage({"a", "b"});
  EXPECT_EQ(kept(before, 1), built(before->tables, 1, row));
  std::weak_ptr<const Catalogue> released = before;
  before.reset();
  EXPECT_TRUE(released.expired());
  SharedCatalogue after = in_storage({"a", "c"});
  ASSERT_EQ(static_cast<const void*>(after.get()), static_cast<const void*>(storage));
  EXPECT_EQ(kept(after, 1), built(after->tables, 1, row));
  SharedCatalogue other = std::make_shared<const Catalogue>(tables_of({"a", "d"}));
  EXPECT_EQ(kept(other, 1), built(other->tables, 1, row));
  // More tables than a thread keeps, then the first ones again.
  SharedCatalogue wide =
      std::make_shared<const Catalogue>(tables_of({"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}));
  for (std::uint32_t t = 0; t < 10; ++t) EXPECT_EQ(kept(wide, t), built(wide->tables, t, row)) << t;
  EXPECT_EQ(kept(other, 1), built(other->tables, 1, row));
  EXPECT_EQ(kept(after, 1), built(after->tables, 1, row));
  EXPECT_EQ(kept(wide, 0), built(wide->tables, 0, row));
}

}  // namespace
}  // namespace tarnivel::row_json_test
