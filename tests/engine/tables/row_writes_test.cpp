/*
 * Exercises add_row, change_row, remove_row and record_row_write on an open TableWrite, which
 * collects page changes, a pending list of operations and at most one refusal. The first tests pin
 * single rules: defaults, numbering, the tx check and the merging of operations on one row. The
 * randomized tests run long mixes of writes beside a simple model and compare the trees or the
 * pending list with what the model gives. A row changed inside a write carries that write's tx, so
 * the next change of it must pass w.tx as the expected version.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/tables/catalogue_pages.h"
#include "engine/tables/index_entries.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_writes.h"
#include "engine/catalogue/schema_change.h"
#include "engine/tables/stored_rows.h"
#include "engine/tables/table_trees.h"
#include "engine/tables/tables_test_support.h"
#include "types/index_key.h"
#include "types/search_text.h"

namespace tarnivel::row_writes_test {
namespace {

using namespace tables_test;

// Six cells in column order; the last three stay Null. Cell 4 is the one with a default per kind,
// so leaving it Null shows whether add_row filled it.
std::vector<Value> relation(std::optional<std::uint16_t> kind, std::string name, std::optional<std::string> code = {}) {
  std::vector<Value> v(6, Value::Null{});
  if (kind) v[0] = Value::Enum{*kind};
  v[1] = Value::Text{std::move(name)};
  if (code) v[2] = Value::Code{*code};
  return v;
}

std::vector<Value> settings_row() { return {Value::Text{"Bakkerij"}, Value::Null{}}; }

struct RowWritesTest : ::testing::Test {
  Pages pages;
  void SetUp() override { pages.install_fixture(); }
  std::string refusal_text(const TableWrite& w) {
    return w.refusal ? engine_error_text(*w.refusal, &pages.catalogue->tables) : "(none)";
  }
};

TEST_F(RowWritesTest, AddFillsDefaultsAndNumbersRows) {
  TableWrite w = pages.begin();
  put_in_write(w.pages, kNextTree, table_key(1), le64_bytes(5));
  EXPECT_EQ(add_row(w, 1, relation(2, "a")), 5u);
  EXPECT_EQ(add_row(w, 1, relation(1, "b")), 6u);
  const auto& tables = pages.catalogue->tables;
  // A per-kind default: kind 2 gets 30, kind 1 nothing.
  EXPECT_EQ(fetch_row(w.pages, tables, 1, 5)->values[4], Value(Value::Integer{30}));
  EXPECT_TRUE(fetch_row(w.pages, tables, 1, 6)->values[4].is_null());
  EXPECT_EQ(fetch_row(w.pages, tables, 1, 5)->tx, w.tx);

  // The single table always gets id 1, whatever "next" holds; a second row is refused.
  put_in_write(w.pages, kNextTree, table_key(0), le64_bytes(9));
  EXPECT_EQ(add_row(w, 0, settings_row()), 1u);
  EXPECT_EQ(fetch_row(w.pages, tables, 0, 1)->values[1], Value(Value::Text{"nl"}));  // an All default
  // A refused add returns 0, so 0 cannot be taken for a row id.
  EXPECT_EQ(add_row(w, 0, settings_row()), 0u);
  EXPECT_EQ(refusal_text(w), "settings holds one row");
  EXPECT_EQ(w.refusal, EngineError(EngineError::Single{0}));
}

TEST_F(RowWritesTest, SingleRowCanBeAddedAgainAfterItsRemoval) {
  TableWrite w = pages.begin();
  EXPECT_EQ(add_row(w, 0, settings_row()), 1u);
  remove_row(w, 0, 1, w.tx);
  EXPECT_EQ(add_row(w, 0, settings_row()), 1u);
  EXPECT_FALSE(w.refusal);
}

TEST_F(RowWritesTest, KindCellTakesItsDefaultFirst) {
  Catalogue c = fixture_catalogue();
  // The per-kind default of cell 4 depends on cell 0, so cell 0 has to be filled first: Null
  // becomes kind 2, and kind 2 gives 30. In the other order cell 4 would stay Null.
  c.tables[1].columns.edit()[0].default_value = Kinds<Value>::all(Value::Enum{2});
  Pages other;
  TableWrite w = other.begin_with(c);
  std::uint64_t id = add_row(w, 1, relation(std::nullopt, "x"));
  auto row = fetch_row(w.pages, c.tables, 1, id);
  EXPECT_EQ(row->values[0], Value(Value::Enum{2}));
  EXPECT_EQ(row->values[4], Value(Value::Integer{30}));
  // change_row stores the values as given, without defaults.
  change_row(w, 1, id, w.tx, relation(std::nullopt, "x"));
  row = fetch_row(w.pages, c.tables, 1, id);
  EXPECT_TRUE(row->values[0].is_null());
  EXPECT_TRUE(row->values[4].is_null());
}

TEST_F(RowWritesTest, Refusals) {
  struct Case {
    std::string what;
    std::function<void(TableWrite&)> act;
    std::string text;
  };
  std::vector<Value> five = relation(0, "x");
  five.pop_back();
  Case cases[] = {
      {"add with a value too few", [&](TableWrite& w) { add_row(w, 1, five); },
       "relation: the row does not have the table's columns"},
      {"add to a hidden table",
       [&](TableWrite& w) {
         // The table is hidden inside the same write, so add_row has to look at the write's own
         // catalogue and not at the committed one.
         ASSERT_TRUE(apply_schema_change_to_pages(w.pages, SchemaChange::HideTable{"relation"}));
         add_row(w, 1, relation(0, "x"));
       },
       "relation: the row does not have the table's columns"},
      {"change with a value too few",
       [&](TableWrite& w) {
         std::uint64_t id = add_row(w, 1, relation(0, "x"));
         change_row(w, 1, id, w.tx, five);
       },
       "the row does not have the table's columns"},
      {"change a missing row", [&](TableWrite& w) { change_row(w, 1, 7, 1, relation(0, "x")); },
       "relation 7 is not there"},
      {"remove a missing row", [&](TableWrite& w) { remove_row(w, 1, 7, 1); }, "relation 7 is not there"},
      {"change with an old tx inside the transaction",
       [&](TableWrite& w) {
         std::uint64_t id = add_row(w, 1, relation(0, "x"));
         // The row was stored at w.tx, which is 2 here, so 1 is out of date even though no other
         // transaction came between.
         change_row(w, 1, id, w.tx - 1, relation(0, "y"));
       },
       "relation 1 has moved to 2"},
  };
  for (const Case& c : cases) {
    TableWrite w = pages.begin();
    c.act(w);
    EXPECT_EQ(refusal_text(w), c.text) << c.what;
  }
}

TEST_F(RowWritesTest, MovedAgainstTheStoredVersion) {
  TableWrite w = pages.begin();
  std::uint64_t id = add_row(w, 1, relation(0, "x"));
  pages.commit(w);  // the row's tx is 2
  TableWrite v = pages.begin();
  // The caller still holds version 1 while the commit stored 2, and the refusal carries the stored
  // version, not the one passed.
  remove_row(v, 1, id, 1);
  ASSERT_TRUE(v.refusal);
  EXPECT_EQ(*v.refusal, EngineError(EngineError::Moved{1, id, 2}));
  EXPECT_EQ(refusal_text(v), "relation 1 has moved to 2");
}

TEST_F(RowWritesTest, AFirstRefusalStopsEveryLaterWrite) {
  TableWrite w = pages.begin();
  std::uint64_t id = add_row(w, 1, relation(0, "x"));
  pages.commit(w);
  TableWrite v = pages.begin();
  change_row(v, 1, id, 99, relation(0, "y"));
  EXPECT_EQ(add_row(v, 1, relation(0, "z")), 0u);
  // This removal names the right version and would succeed by itself; it must do nothing because
  // the refusal is already there.
  remove_row(v, 1, id, 2);
  EXPECT_EQ(*v.refusal, EngineError(EngineError::Moved{1, id, 2}));
  EXPECT_TRUE(v.pending.empty());
  EXPECT_EQ(table_has_rows(v.pages, 1), 1u);
  EXPECT_FALSE(keep_refusal(v, EngineError::Other{"later"}));
  EXPECT_EQ(*v.refusal, EngineError(EngineError::Moved{1, id, 2}));
}

TEST_F(RowWritesTest, PendingOperationsMerge) {
  TableWrite w = pages.begin();
  std::uint64_t a = add_row(w, 1, relation(0, "a"));
  std::uint64_t b = add_row(w, 1, relation(0, "b"));
  std::uint64_t c = add_row(w, 1, relation(0, "c"));
  pages.commit(w);  // tx 2

  TableWrite v = pages.begin();  // tx 3
  std::uint64_t n = add_row(v, 1, relation(1, "new"));
  remove_row(v, 1, n, v.tx);                    // inserted and removed: nothing logged
  change_row(v, 1, a, 2, relation(0, "a2"));
  // The first change restamped row a with tx 3, so passing 2 again here would be refused as Moved.
  change_row(v, 1, a, v.tx, relation(0, "a3"));  // twice: one Put, prev from before
  change_row(v, 1, b, 2, relation(0, "b2"));
  remove_row(v, 1, b, v.tx);                    // changed, then removed: one Delete
  remove_row(v, 1, c, 2);
  // change_row would refuse c, as it is no longer stored, so the write goes through
  // record_row_write. The prev of 2 comes from the pending Delete, not from the pages.
  record_row_write(v, 1, c, Row{relation(0, "c again"), c, v.tx});  // deleted, then stored: Put
  ASSERT_FALSE(v.refusal);
  std::vector<Op> expected = {
      Op::Put{1, a, 2, relation(0, "a3")},
      Op::Delete{1, b, 2},
      Op::Put{1, c, 2, relation(0, "c again")},
  };
  EXPECT_EQ(v.pending.ops(), expected);
  // A delete after a delete stays a delete.
  record_row_write(v, 1, b, std::nullopt);
  EXPECT_EQ(v.pending.ops(), expected);
  // Other kinds are passed over when merging.
  v.pending.push_back(Op::Erased{1, a, 2});
  change_row(v, 1, a, v.tx, relation(0, "a4"));
  EXPECT_EQ(v.pending[0], Op(Op::Put{1, a, 2, relation(0, "a4")}));
  EXPECT_EQ(v.pending[3], Op(Op::Erased{1, a, 2}));
  EXPECT_EQ(v.pending.size(), 4u);
}

// ---- randomized writes against a from-scratch recomputation ----

using RowId = std::pair<std::uint32_t, std::uint64_t>;

struct Model {
  std::map<RowId, Row> rows;
  std::map<RowId, std::uint64_t> tombs;
  std::map<std::uint32_t, std::uint64_t> next;
};

// Splits UTF-8 text by the lead byte: below 0x80 is one byte, below 0xe0 two, below 0xf0 three,
// else four. "Één" is five bytes and gives three characters. The input must be whole, valid UTF-8,
// as a stray continuation byte would be taken for the start of a two-byte character.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Indexes name their columns, so a name is looked up afresh among the shown columns. A hidden one
// counts as absent, and the expected index entry then holds Null in its place.
std::optional<std::size_t> visible(const Table& t, const std::string& name) {
  for (std::size_t p = 0; p < t.columns.size(); ++p)
    if (!t.columns[p].hidden && t.columns[p].name == name) return p;
  return std::nullopt;
}

// Null stands in both for a column that is not found and for a row stored with fewer values than
// the table has columns.
Value cell(const Row& row, std::optional<std::size_t> p) {
  return p && *p < row.values.size() ? row.values[*p] : Value(Value::Null{});
}

// The index trees, "refs", "next" and "tombs" as they must be for the model's rows.
void expect_trees_match(const PageSnapshot& s, const Catalogue& catalogue, const Model& model) {
  std::set<std::string> index_trees;
  for (std::uint32_t t = 0; t < catalogue.tables.size(); ++t) {
    const Table& table = catalogue.tables[t];
    for (std::uint16_t i = 0; i < table.indexes.size(); ++i) {
      std::string tree = index_tree_name(t, i);
      index_trees.insert(tree);
      const Index& index = table.indexes[i];
      std::map<std::string, std::string> entries;
      std::map<std::string, std::pair<std::uint64_t, i128>> sums;
      for (const auto& [rid, row] : model.rows) {
        if (rid.first != t) continue;
        std::vector<Value> values;
        for (const std::string& name : index.columns) values.push_back(cell(row, visible(table, name)));
        if (std::holds_alternative<IndexKind::Ordered>(index.kind.v)) {
          // The row key at the end keeps rows with equal values apart; without it they would fall
          // on one entry.
          entries[encode_index_key(values) + row_key(rid.second)] = "";
        } else if (const auto* sum = std::get_if<IndexKind::Sum>(&index.kind.v)) {
          Value v = cell(row, visible(table, sum->column));
          i128 addend = 0;
          if (auto* x = v.get_if<Value::Amount>()) addend = x->units;
          if (auto* x = v.get_if<Value::Integer>()) addend = x->value;
          auto& entry = sums[encode_index_key(values)];
          // The count goes up even when the summed cell is Null, which adds 0: amounts of 100 and
          // Null under one key give count 2 and total 100.
          entry.first += 1;
          entry.second += addend;
        } else if (!values.empty()) {
          // A text index looks at its first column and takes Text or Code; any other value, Null
          // included, gives no entries.
          const std::string* text = nullptr;
          if (auto* x = values[0].get_if<Value::Text>()) text = &x->text;
          if (auto* x = values[0].get_if<Value::Code>()) text = &x->text;
          if (!text) continue;
          auto chars = characters(fold_search_text(*text));
          // Windows of three characters over the folded text: six characters give four grams, two
          // give none. Writing k + 3 on the left avoids size() - 3, which would wrap round on a
          // short text.
          for (std::size_t k = 0; k + 3 <= chars.size(); ++k) {
            std::string gram = chars[k] + chars[k + 1] + chars[k + 2];
            // Characters differ in byte length, so the gram's length goes in front of it; at most
            // 12 bytes, it fits in one char. A gram that occurs twice in a text gives one entry.
            entries[std::string(1, static_cast<char>(gram.size())) + gram + row_key(rid.second)] = "";
          }
        }
      }
      auto actual = read_tree(s, tree);
      if (std::holds_alternative<IndexKind::Sum>(index.kind.v)) {
        std::map<std::string, std::pair<std::uint64_t, i128>> got;
        for (const auto& [key, value] : actual) {
          SumEntry e = decode_sum_entry(key, value);
          got[key] = {e.count, e.total};
          EXPECT_EQ(encode_index_key(e.values), key);
        }
        // sums has no group without rows, so an entry left behind with count 0 fails here.
        EXPECT_EQ(got, sums) << "index " << index.name;
      } else {
        EXPECT_EQ(actual, entries) << "index " << index.name;
      }
    }
  }
  // Every other "i" tree (of a dropped index) is gone or empty.
  for (const auto& [name, info] : s.directory().entries()) {
    // Index trees are told from the others by name alone, seven bytes starting with an i, since
    // the catalogue no longer lists a dropped index.
    if (name.size() == 7 && name[0] == 'i' && !index_trees.contains(name)) {
      EXPECT_EQ(info.count, 0u) << "a tree of a dropped index keeps entries";
    }
  }
  // refs
  std::map<std::string, std::string> refs;
  for (const auto& [rid, row] : model.rows) {
    const Table& table = catalogue.tables[rid.first];
    // Hidden columns are not skipped here as they are for the indexes: their references still
    // count. The second bound covers rows shorter than the table.
    for (std::size_t p = 0; p < table.columns.size() && p < row.values.size(); ++p) {
      const ColumnType& ty = table.columns[p].ty;
      if (ty.kind == ColumnType::Kind::Reference) {
        if (auto* ref = row.values[p].get_if<Value::Reference>())
          if (auto found = find_table(catalogue.tables, ty.param))
            refs[refs_key(found->number, ref->id, rid.first, rid.second)] = "";
      } else if (ty.kind == ColumnType::Kind::AnyReference) {
        if (auto* any = row.values[p].get_if<Value::AnyReference>())
          refs[refs_key(any->table, any->id, rid.first, rid.second)] = "";
      }
    }
  }
  EXPECT_EQ(read_tree(s, kRefsTree), refs);
  std::map<std::string, std::string> next, tombs;
  for (const auto& [t, n] : model.next) next[table_key(t)] = le64_bytes(n);
  for (const auto& [rid, tx] : model.tombs) tombs[table_row_key(rid.first, rid.second)] = le64_bytes(tx);
  EXPECT_EQ(read_tree(s, kNextTree), next);
  EXPECT_EQ(read_tree(s, kTombsTree), tombs);
  // The rows themselves.
  for (std::uint32_t t = 0; t < catalogue.tables.size(); ++t) {
    RowScan scan = scan_rows_at_snapshot(s, catalogue.tables, t);
    for (const Row& row : collect_rows(scan)) {
      auto it = model.rows.find({t, row.id});
      ASSERT_NE(it, model.rows.end()) << "table " << t << " row " << row.id;
      EXPECT_EQ(row, it->second);
    }
  }
}

// One seeded generator supplies the choices, so a seed replays the same run. That holds as long as
// no draw is added or moved, since this would shift the ones after it.
struct Randomizer {
  std::mt19937 rng;
  // The distribution includes both ends, hence n - 1. n must be at least 1, as an empty range is
  // undefined.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(int percent) { return below(100) < percent; }

  Value value_for(const Column& c) {
    using K = ColumnType::Kind;
    if (chance(20)) return Value::Null{};
    // A small set with shared parts, such as Jan and Jansen, makes rows meet under the same gram.
    // "ab" is shorter than a gram, and "Één" has characters of two bytes.
    static const char* words[] = {"Jansen", "de Vries", "Bakker", "Jan", "Vries", "ab", "Één", "bakkerij"};
    switch (c.ty.kind) {
      case K::Text: return Value::Text{words[below(8)]};
      case K::Code: return Value::Code{std::string(1, static_cast<char>('A' + below(4)))};
      case K::Integer: return Value::Integer{below(200) - 100};
      case K::Amount: return Value::Amount{static_cast<i128>(below(100000)) - 50000};
      case K::Enum: return c.values.empty() ? Value(Value::Null{}) : Value(Value::Enum{static_cast<std::uint16_t>(below(static_cast<int>(c.values.size())))});
      // Ids 1 to 8 need not exist; a reference gets its refs entry whether or not its target row
      // is stored.
      case K::Reference: return Value::Reference{static_cast<std::uint64_t>(1 + below(8))};
      case K::AnyReference: return Value::AnyReference{static_cast<std::uint32_t>(below(3)), static_cast<std::uint64_t>(1 + below(8))};
      case K::Checked: return Value::Checked{std::string(64, "0a"[below(2)])};
      default: return Value::Null{};
    }
  }
  std::vector<Value> values_for(const Table& t) {
    std::vector<Value> v;
    for (const Column& c : t.columns) v.push_back(value_for(c));
    return v;
  }

  // Proposes a change without checking that it is allowed, so the caller tries it on a copy first.
  // Nothing is returned when the drawn kind of change has no candidate, such as dropping an index
  // from a table with none. counter makes the new names unique within a run.
  std::optional<SchemaChange> schema_change(const Catalogue& catalogue, int& counter) {
    using K = ColumnType::Kind;
    // Table 0 holds a single row and is left out: with three tables this gives 1 or 2.
    std::uint32_t t = 1 + static_cast<std::uint32_t>(below(static_cast<int>(catalogue.tables.size()) - 1));
    const Table& table = catalogue.tables[t];
    std::string name = "c" + std::to_string(++counter);
    std::vector<std::string> names;
    for (const Column& c : table.columns)
      if (!c.hidden) names.push_back(c.name);
    auto any_name = [&] { return names[static_cast<std::size_t>(below(static_cast<int>(names.size())))]; };
    switch (below(8)) {
      case 0: {
        Column c = column(name, chance(50) ? K::Integer : K::Text);
        if (c.ty.kind == K::Integer && chance(70)) {
          // The position in a per-kind list is the kind: kind 0 gets nothing, 1 gets 3 and 2 gets
          // 4.
          if (chance(50))
            c.default_value = Kinds<Value>::all(Value::Integer{7});
          else
            c.default_value = Kinds<Value>::per_kind({std::nullopt, Value(Value::Integer{3}), Value(Value::Integer{4})});
        }
        if (chance(20)) c = column(name, K::Reference, "relation");
        return SchemaChange::AddColumn{table.name, c};
      }
      case 1: {
        std::vector<std::string> cols = {any_name()};
        if (chance(40)) cols.push_back(any_name());
        return SchemaChange::AddIndex{table.name, {name, cols, {IndexKind::Ordered{chance(30)}}}};
      }
      case 2: return SchemaChange::AddIndex{table.name, {name, {any_name()}, {IndexKind::Text{}}}};
      case 3: {
        for (const Column& c : table.columns)
          if (!c.hidden && (c.ty.kind == K::Integer || c.ty.kind == K::Amount))
            return SchemaChange::AddIndex{table.name, {name, {any_name()}, {IndexKind::Sum{c.name}}}};
        return std::nullopt;
      }
      case 4:
        if (table.indexes.empty()) return std::nullopt;
        return SchemaChange::DropIndex{table.name, table.indexes[static_cast<std::size_t>(below(static_cast<int>(table.indexes.size())))].name};
      case 5: return SchemaChange::RenameColumn{table.name, any_name(), name};
      case 6: return SchemaChange::HideColumn{table.name, any_name()};
      default:
        if (catalogue.tables.size() < 4) {
          Table extra;
          extra.name = "extra";
          extra.columns = {column("label"), column("amount", K::Amount), column("link", K::AnyReference)};
          extra.indexes = {{"labels", {"label"}, {IndexKind::Text{}}}, {"amounts", {"label"}, {IndexKind::Sum{"amount"}}}};
          return SchemaChange::AddTable{extra};
        }
        return SchemaChange::AddEnumValue{"relation", "kind", name};
    }
  }
};

TEST(RowWritesRandomized, DerivedTreesEqualARecomputation) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Pages pages;
    pages.install_fixture();
    Randomizer r{std::mt19937(seed)};
    Model model;
    int counter = 0;
    for (int round = 0; round < 60; ++round) {
      TableWrite w = pages.begin();
      // The write is followed on a copy, so dropping it later leaves model as it was.
      Model next = model;
      int ops = 1 + r.below(6);
      for (int k = 0; k < ops; ++k) {
        // Read anew at each step, as an earlier step of the same write may have changed the
        // schema.
        const Catalogue& c = *w.pages.catalogue;
        int what = r.below(100);
        // Of 100 draws, 0 to 7 change the schema, 8 to 54 add, 55 to 79 change and 80 to 99
        // remove. A table without rows turns the last two into an add.
        if (what < 8) {
          auto change = r.schema_change(c, counter);
          if (!change) continue;
          std::vector<Table> probe = c.tables;
          // A change that the catalogue rules refuse is skipped here, before it reaches the write.
          // What they accept, the pages must accept too.
          if (!apply_schema_change(probe, *change)) continue;
          ASSERT_TRUE(apply_schema_change_to_pages(w.pages, *change));
          if (auto* add = std::get_if<SchemaChange::AddColumn>(&change->v)) {
            auto found = find_table(w.pages.catalogue->tables, add->table);
            // Stored rows gain the new column's value but keep their tx, which later changes of
            // the row still have to match.
            for (auto& [rid, row] : next.rows)
              if (rid.first == found->number) row.values = fill_missing_columns(found->table, row.values);
          }
          continue;
        }
        std::uint32_t t = 1 + static_cast<std::uint32_t>(r.below(static_cast<int>(c.tables.size()) - 1));
        std::vector<RowId> existing;
        for (const auto& [rid, row] : next.rows)
          if (rid.first == t) existing.push_back(rid);
        if (what < 55 || existing.empty()) {
          std::uint64_t id = add_row(w, t, r.values_for(c.tables[t]));
          ASSERT_NE(id, 0u) << engine_error_text(*w.refusal);
          // The row is read back because add_row fills in defaults; the expected trees are still
          // worked out from it independently.
          next.rows[{t, id}] = *fetch_row(w.pages, c.tables, t, id);
          next.tombs.erase({t, id});
          // A table not seen before starts at 0 here, and max keeps the counter from falling if a
          // lower id is stored.
          next.next[t] = std::max(next.next[t], id + 1);
        } else {
          RowId rid = existing[static_cast<std::size_t>(r.below(static_cast<int>(existing.size())))];
          if (what < 80) {
            std::vector<Value> values = r.values_for(c.tables[t]);
            change_row(w, t, rid.second, next.rows[rid].tx, values);
            next.rows[rid] = Row{values, rid.second, w.tx};
          } else {
            remove_row(w, t, rid.second, next.rows[rid].tx);
            next.rows.erase(rid);
            // A tombstone is expected even when the row was added in this same write, unlike the
            // pending list, which drops such a pair.
            next.tombs[rid] = w.tx;
          }
        }
        ASSERT_FALSE(w.refusal) << engine_error_text(*w.refusal);
      }
      if (r.chance(12)) continue;  // dropped: nothing of it stays
      pages.commit(w);
      model = std::move(next);
      PageSnapshot s = pages.snapshot();
      expect_trees_match(s, *pages.catalogue, model);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// One long transaction of adds, changes and removes over rows committed before and rows
// of its own (added, changed, removed and added again), against the merge done the
// plain way: going over every operation for each write. The pending operations, the rows
// they touch (in all and per table) and the operation found for each row must agree.
std::vector<TableRowId> rows_of_ops(const std::vector<Op>& ops, std::optional<std::uint32_t> table = {}) {
  std::vector<TableRowId> out;
  for (const Op& op : ops) {
    TableRowId row;
    if (const auto* put = op.get_if<Op::Put>()) row = {put->table, put->id};
    else if (const auto* del = op.get_if<Op::Delete>()) row = {del->table, del->id};
    else continue;
    if (!table || row.table == *table) out.push_back(row);
  }
  return out;
}

// Keeps at most one operation per row. old_tx counts just when none is pending; otherwise the prev
// already held wins. A row at version 2 that is changed, removed and stored again goes from Put to
// Delete to Put with prev 2 throughout, while one added and then removed leaves nothing.
void merge_plainly(std::vector<Op>& ops, std::uint32_t table, std::uint64_t id,
                   std::optional<std::vector<Value>> values, std::optional<std::uint64_t> old_tx) {
  auto it = std::find_if(ops.begin(), ops.end(), [&](const Op& op) {
    if (const auto* put = op.get_if<Op::Put>()) return put->table == table && put->id == id;
    if (const auto* del = op.get_if<Op::Delete>()) return del->table == table && del->id == id;
    return false;
  });
  if (it == ops.end()) {
    if (values) ops.push_back(Op::Put{table, id, old_tx, std::move(*values)});
    else if (old_tx) ops.push_back(Op::Delete{table, id, *old_tx});
  } else if (auto* put = it->get_if<Op::Put>()) {
    if (values) put->row = std::move(*values);
    else if (!put->prev) ops.erase(it);
    else *it = Op::Delete{table, id, *put->prev};
  } else if (values) {
    *it = Op::Put{table, id, it->get_if<Op::Delete>()->prev, std::move(*values)};
  }
}

TEST(RowWritesRandomized, TouchedRowsOfALongTransactionEqualAPlainMerge) {
  Pages pages;
  pages.install_fixture();
  std::map<RowId, std::uint64_t> present;  // row -> the tx of its stored version
  {
    TableWrite w = pages.begin();
    for (int k = 0; k < 150; ++k) {
      present[{1, add_row(w, 1, relation(0, "r" + std::to_string(k)))}] = w.tx;
      present[{2, add_row(w, 2, {Value::Null{}, Value::Null{}, Value::Null{}, Value::Null{}})}] = w.tx;
    }
    pages.commit(w);
  }
  Randomizer r{std::mt19937(7)};
  TableWrite w = pages.begin();
  std::vector<Op> plain;
  std::set<RowId> gone;  // removed in this transaction, so a write may bring them back
  // An ASSERT in this lambda leaves the lambda and not the test, so the loop looks at HasFailure
  // after calling it.
  auto expect_agreement = [&] {
    ASSERT_EQ(w.pending.ops(), plain);
    const std::vector<TableRowId> touched = rows_of_ops(plain);
    ASSERT_EQ(w.pending.touched(), touched);
    // Table 0 is not written to in this test, so its list must be empty.
    for (std::uint32_t t : {0u, 1u, 2u}) {
      std::vector<std::uint64_t> ids;
      for (const TableRowId& row : rows_of_ops(plain, t)) ids.push_back(row.id);
      std::span<const std::uint64_t> kept = w.pending.touched_in(t);
      ASSERT_EQ(std::vector<std::uint64_t>(kept.begin(), kept.end()), ids) << "table " << t;
    }
    for (const TableRowId& row : touched) {
      const Op* op = w.pending.row_op(row.table, row.id);
      ASSERT_TRUE(op);
      ASSERT_EQ(rows_of_ops({*op}), std::vector<TableRowId>{row});
    }
    for (const auto& [row, tx] : present) {
      if (std::find(touched.begin(), touched.end(), TableRowId{row.first, row.second}) == touched.end()) {
        ASSERT_FALSE(w.pending.row_op(row.first, row.second));
      }
    }
  };
  for (int k = 0; k < 3000; ++k) {
    const std::uint32_t t = 1 + static_cast<std::uint32_t>(r.below(2));
    std::vector<RowId> rows;
    for (const auto& [row, tx] : present)
      if (row.first == t) rows.push_back(row);
    const int what = r.below(100);
    if (what < 35 || rows.empty()) {
      const std::uint64_t id = add_row(w, t, r.values_for(w.pages.catalogue->tables[t]));
      ASSERT_NE(id, 0u);
      // The Put holds the row with its defaults filled in, so the plain merge gets the stored
      // values and not the drawn ones.
      merge_plainly(plain, t, id, fetch_row(w.pages, w.pages.catalogue->tables, t, id)->values, std::nullopt);
      present[{t, id}] = w.tx;
    } else if (what < 45 && !gone.empty()) {
      // A row removed earlier in the transaction, stored again as the engine's own
      // writes may.
      const RowId row = *std::next(gone.begin(), r.below(static_cast<int>(gone.size())));
      std::vector<Value> values = r.values_for(w.pages.catalogue->tables[row.first]);
      record_row_write(w, row.first, row.second, Row{values, row.second, w.tx});
      // No old version is passed because the row is not stored now. A pending Delete supplies its
      // prev; a row added and removed in this transaction has none and becomes a new Put without
      // prev.
      merge_plainly(plain, row.first, row.second, values, std::nullopt);
      gone.erase(row);
      present[row] = w.tx;
    } else {
      // Draws of 35 to 44 also land here while gone is empty, and count as changes.
      const RowId row = rows[static_cast<std::size_t>(r.below(static_cast<int>(rows.size())))];
      if (what < 75) {
        std::vector<Value> values = r.values_for(w.pages.catalogue->tables[t]);
        change_row(w, t, row.second, present[row], values);
        // Both calls need the version from before the change, so present is updated after them.
        merge_plainly(plain, t, row.second, values, present[row]);
        present[row] = w.tx;
      } else {
        remove_row(w, t, row.second, present[row]);
        merge_plainly(plain, t, row.second, std::nullopt, present[row]);
        present.erase(row);
        gone.insert(row);
      }
    }
    ASSERT_FALSE(w.refusal) << engine_error_text(*w.refusal);
    if (k % 300 == 299) {
      expect_agreement();
      if (::testing::Test::HasFailure()) return;
    }
  }
  expect_agreement();
}

}  // namespace
}  // namespace tarnivel
