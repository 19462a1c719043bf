#include "engine/db/touched_row_checks.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "engine/catalogue/catalogue.h"
#include "engine/pages/page_store.h"
#include "engine/tables/index_entries.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/table_trees.h"

namespace tarnivel {

namespace {

using Pair = TouchedRow;

// From this many touched rows on, the commit's checks learn once which tables the
// columns that list kinds point at, and pass over the referrers of rows no such column
// can refuse; below it a look for referrers costs less than the look at every column.
constexpr std::size_t kManyTouchedRows = 64;

// The name a cell of the kind column at `kc` gives: its Enum choice, when it names one.
std::optional<std::string> choice_name(const Table& table, std::size_t kc, const Value& cell) {
  const auto* choice = cell.get_if<Value::Enum>();
  const auto& names = table.columns[kc].values;
  if (!choice || choice->index >= names.size()) return std::nullopt;
  return names[choice->index];
}

bool kind_listed(const std::vector<std::string>& kinds, const std::optional<std::string>& kind) {
  return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

std::optional<std::uint32_t> visible_table_number(const Catalogue& catalogue, std::string_view name) {
  for (std::size_t i = 0; i < catalogue.tables.size(); ++i)
    if (!catalogue.tables[i].hidden && catalogue.tables[i].name == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

std::uint32_t read_be32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
  return v;
}

// The rows whose references point at (table, id), from the tree "refs", in key order.
std::vector<Pair> referrers_of(const PageWrite& pages, std::uint32_t table, std::uint64_t id) {
  std::vector<Pair> out;
  KeyRangeIter entries = scan_prefix(pages, kRefsTree, table_row_key(table, id));
  std::string_view key, value;
  while (entries.next_view(key, value)) {
    if (key.size() != 24) continue;
    out.emplace_back(read_be32(key.substr(12)), read_be64(key.substr(16)));
  }
  return out;
}

// The checks of the rows a transaction touched, made once each in (table, id) order.
// A referenced row is only looked up (decoded only for its kind, when the column lists
// kinds). What the checks need of the definitions is worked out once per table.
// Nothing is kept per row: memory stays flat however many rows a transaction touched.
class TouchedRowChecks {
 public:
  // `many`: enough rows that one pass over every column of the catalogue pays, to learn
  // which tables a kind-listing column points at.
  TouchedRowChecks(const PageWrite& pages, const Catalogue& catalogue, bool many)
      : pages_(pages), catalogue_(catalogue), tables_(catalogue.tables), facts_(tables_.size()),
        finders_(tables_.size()) {
    if (many) listing_columns_ = kind_listing_columns();
  }

  std::optional<EngineError> check(std::uint32_t table, std::uint64_t id);

 private:
  // A Reference column that lists kinds: the kind the row it points at must have.
  struct ListingColumn {
    std::uint32_t table, column, target;
  };
  static constexpr std::uint32_t kNoTable = std::numeric_limits<std::uint32_t>::max();
  struct TableFacts {
    std::vector<std::uint32_t> targets;  // per column: the table a Reference column names, else kNoTable
    std::optional<std::size_t> kind_column;
  };

  const TableFacts& facts(std::uint32_t table);
  RowFinder& finder(std::uint32_t table);
  std::vector<ListingColumn> kind_listing_columns() const;
  // The tables whose rows could find a row of this table and kind of a wrong kind: those
  // with a column that lists kinds, points at the table and does not list this one, into
  // `refusing_`. False when none could; true without a list when the columns were not
  // learnt (then any referrer could).
  bool kind_can_be_refused(std::uint32_t table, const std::optional<std::string>& kind);
  std::optional<EngineError> referrers_kinds(std::uint32_t table, std::uint64_t id,
                                             const std::optional<std::string>& own_kind);

  const PageWrite& pages_;
  const Catalogue& catalogue_;
  const std::vector<Table>& tables_;
  // Per table, made on first use (a commit touches few of the tables).
  std::vector<std::unique_ptr<TableFacts>> facts_;
  std::vector<std::unique_ptr<RowFinder>> finders_;
  std::optional<std::vector<ListingColumn>> listing_columns_;
  std::vector<std::uint32_t> refusing_;
};

const TouchedRowChecks::TableFacts& TouchedRowChecks::facts(std::uint32_t table) {
  if (facts_[table]) return *facts_[table];
  TableFacts& f = *(facts_[table] = std::make_unique<TableFacts>());
  const Table& t = tables_[table];
  f.targets.assign(t.columns.size(), kNoTable);
  for (std::size_t p = 0; p < t.columns.size(); ++p) {
    const Column& column = t.columns[p];
    if (column.ty.kind != ColumnType::Kind::Reference) continue;
    if (auto target = visible_table_number(catalogue_, column.ty.param)) f.targets[p] = *target;
  }
  f.kind_column = kind_column_position(t);
  return f;
}

RowFinder& TouchedRowChecks::finder(std::uint32_t table) {
  std::unique_ptr<RowFinder>& r = finders_[table];
  if (!r) r = std::make_unique<RowFinder>(pages_, tables_, table);
  return *r;
}

std::vector<TouchedRowChecks::ListingColumn> TouchedRowChecks::kind_listing_columns() const {
  std::vector<ListingColumn> out;
  for (std::size_t r = 0; r < tables_.size(); ++r) {
    const auto& columns = tables_[r].columns;
    for (std::size_t q = 0; q < columns.size(); ++q) {
      const Column& column = columns[q];
      if (column.kinds.empty() || column.ty.kind != ColumnType::Kind::Reference) continue;
      if (auto target = visible_table_number(catalogue_, column.ty.param))
        out.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(q), *target});
    }
  }
  return out;
}

bool TouchedRowChecks::kind_can_be_refused(std::uint32_t table, const std::optional<std::string>& kind) {
  refusing_.clear();
  if (!listing_columns_) return true;
  for (const ListingColumn& c : *listing_columns_)
    if (c.target == table && !kind_listed(tables_[c.table].columns[c.column].kinds, kind))
      refusing_.push_back(c.table);
  return !refusing_.empty();
}

std::optional<EngineError> TouchedRowChecks::check(std::uint32_t table, std::uint64_t id) {
  if (table >= tables_.size()) return EngineError::Missing{table, id};
  std::optional<Row> row = finder(table).row(id);
  if (!row) {
    std::vector<Pair> by = referrers_of(pages_, table, id);
    if (!by.empty()) return EngineError::Referenced{table, id, std::move(by)};
    return std::nullopt;
  }
  const Table& t = tables_[table];
  const TableFacts& f = facts(table);
  // The row's kind: the Enum in its kind column; and that choice's name, when it has one.
  std::optional<std::uint16_t> kind;
  std::optional<std::string> own_kind;
  if (f.kind_column && *f.kind_column < row->values.size())
    if (const auto* choice = row->values[*f.kind_column].get_if<Value::Enum>()) {
      kind = choice->index;
      own_kind = choice_name(t, *f.kind_column, row->values[*f.kind_column]);
    }
  static const Value null_cell;
  for (std::size_t p = 0; p < t.columns.size(); ++p) {
    const Column& column = t.columns[p];
    if (column.hidden) continue;
    const auto position = static_cast<std::uint32_t>(p);
    const Value& cell = p < row->values.size() ? row->values[p] : null_cell;
    if (!value_fits_column(cell, column.ty, column.values.size()))
      return EngineError::Invalid{table, id, position, "not a " + std::string(column_type_word(column.ty))};
    if (!cell.is_null() && !column_applies_to_kind(t.columns, p, kind))
      return EngineError::Invalid{table, id, position, "not a column of this kind"};
    if (cell.is_null() && is_column_required_for_kind(t.columns, p, kind))
      return EngineError::Required{table, id, position};
    if (const auto* ref = cell.get_if<Value::Reference>(); ref && column.ty.kind == ColumnType::Kind::Reference) {
      const std::uint32_t target = f.targets[p];
      if (target == kNoTable) return EngineError::Other{"no table " + column.ty.param};
      if (column.kinds.empty()) {
        if (!finder(target).exists(ref->id)) return EngineError::Dangling{table, id, position, ref->id};
      } else {
        // Of the target only its kind cell is made.
        std::optional<std::string> target_kind;
        if (auto kc = facts(target).kind_column) {
          std::optional<Value> kind_cell = finder(target).cell(ref->id, *kc);
          if (!kind_cell) return EngineError::Dangling{table, id, position, ref->id};
          target_kind = choice_name(tables_[target], *kc, *kind_cell);
        } else if (!finder(target).exists(ref->id)) {
          return EngineError::Dangling{table, id, position, ref->id};
        }
        if (!kind_listed(column.kinds, target_kind)) return EngineError::WrongKind{table, id, position, ref->id};
      }
    }
    if (const auto* any = cell.get_if<Value::AnyReference>(); any && column.ty.kind == ColumnType::Kind::AnyReference) {
      if (any->table >= tables_.size() || tables_[any->table].hidden || !finder(any->table).exists(any->id))
        return EngineError::Dangling{table, id, position, any->id};
    }
  }
  if (auto index = find_unique_conflict(pages_, table, *row)) return EngineError::Unique{table, id, *index};

  // Rows that point at this one through a column that lists kinds: the row's kind must
  // still be one of them.
  if (!kind_can_be_refused(table, own_kind)) return std::nullopt;
  return referrers_kinds(table, id, own_kind);
}

std::optional<EngineError> TouchedRowChecks::referrers_kinds(std::uint32_t table, std::uint64_t id,
                                                             const std::optional<std::string>& own_kind) {
  for (const auto& [rt, rid] : referrers_of(pages_, table, id)) {
    if (rt >= tables_.size()) continue;
    if (listing_columns_ && std::find(refusing_.begin(), refusing_.end(), rt) == refusing_.end()) continue;
    std::optional<Row> referring = finder(rt).row(rid);
    if (!referring) continue;
    const Table& r = tables_[rt];
    const TableFacts& f = facts(rt);
    for (std::size_t q = 0; q < r.columns.size() && q < referring->values.size(); ++q) {
      const Column& column = r.columns[q];
      if (column.kinds.empty() || column.ty.kind != ColumnType::Kind::Reference) continue;
      if (f.targets[q] != table) continue;
      const auto* ref = referring->values[q].get_if<Value::Reference>();
      if (!ref || ref->id != id) continue;
      if (!kind_listed(column.kinds, own_kind))
        return EngineError::WrongKind{rt, rid, static_cast<std::uint32_t>(q), id};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<EngineError> check_touched_rows(const PageWrite& pages, const Catalogue& catalogue,
                                              const std::vector<TouchedRow>& touched) {
  TouchedRowChecks checks(pages, catalogue, touched.size() >= kManyTouchedRows);
  for (const auto& [table, id] : touched)
    if (auto refused = checks.check(table, id)) return refused;
  return std::nullopt;
}

}  // namespace tarnivel
