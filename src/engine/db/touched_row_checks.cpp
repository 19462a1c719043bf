#include "engine/db/touched_row_checks.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/per_catalogue.h"
#include "engine/pages/page_store.h"
#include "engine/tables/index_entries.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/table_trees.h"

namespace tarnivel {

namespace {

using Pair = TouchedRow;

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

constexpr std::uint32_t kNoTable = std::numeric_limits<std::uint32_t>::max();

// What the checks need of a catalogue's definitions, worked out once per catalogue
// rather than by name at every commit.
struct CheckFacts {
  struct TableFacts {
    std::vector<std::uint32_t> targets;  // per column: the table a Reference column names, else kNoTable
    std::optional<std::size_t> kind_column;
  };
  // A Reference column that lists kinds: the kind the row it points at must have.
  struct ListingColumn {
    std::uint32_t table, column, target;
  };
  std::vector<TableFacts> tables;
  std::vector<ListingColumn> listing_columns;
};

CheckFacts work_out_check_facts(const Catalogue& catalogue) {
  const std::vector<Table>& tables = catalogue.tables;
  CheckFacts facts;
  facts.tables.resize(tables.size());
  for (std::size_t r = 0; r < tables.size(); ++r) {
    const Table& t = tables[r];
    CheckFacts::TableFacts& f = facts.tables[r];
    f.targets.assign(t.columns.size(), kNoTable);
    for (std::size_t q = 0; q < t.columns.size(); ++q) {
      const Column& column = t.columns[q];
      if (column.ty.kind != ColumnType::Kind::Reference) continue;
      const std::optional<std::uint32_t> target = table_position(tables, column.ty.param);
      if (!target) continue;
      f.targets[q] = *target;
      if (!column.kinds.empty())
        facts.listing_columns.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(q), *target});
    }
    f.kind_column = kind_column_position(t);
  }
  return facts;
}

PerCatalogue<CheckFacts>& check_facts_by_catalogue() {
  static PerCatalogue<CheckFacts> kept;
  return kept;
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
// kinds). What the checks need of the definitions is the catalogue's CheckFacts.
// Nothing is kept per row: memory stays flat however many rows a transaction touched.
class TouchedRowChecks {
 public:
  TouchedRowChecks(const PageWrite& pages, const Catalogue& catalogue, const CheckFacts& facts)
      : pages_(pages), tables_(catalogue.tables), facts_(facts), finders_(tables_.size()) {}

  std::optional<EngineError> check(std::uint32_t table, std::uint64_t id);

 private:
  const CheckFacts::TableFacts& facts(std::uint32_t table) const { return facts_.tables[table]; }
  RowFinder& finder(std::uint32_t table);
  // The tables whose rows could find a row of this table and kind of a wrong kind: those
  // with a column that lists kinds, points at the table and does not list this one, into
  // `refusing_`. False when none could.
  bool kind_can_be_refused(std::uint32_t table, const std::optional<std::string>& kind);
  std::optional<EngineError> referrers_kinds(std::uint32_t table, std::uint64_t id,
                                             const std::optional<std::string>& own_kind);

  const PageWrite& pages_;
  const std::vector<Table>& tables_;
  const CheckFacts& facts_;
  // Per table, made on first use (a commit touches few of the tables).
  std::vector<std::unique_ptr<RowFinder>> finders_;
  std::vector<std::uint32_t> refusing_;
};

RowFinder& TouchedRowChecks::finder(std::uint32_t table) {
  std::unique_ptr<RowFinder>& r = finders_[table];
  if (!r) r = std::make_unique<RowFinder>(pages_, tables_, table);
  return *r;
}

bool TouchedRowChecks::kind_can_be_refused(std::uint32_t table, const std::optional<std::string>& kind) {
  refusing_.clear();
  for (const CheckFacts::ListingColumn& c : facts_.listing_columns)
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
  const CheckFacts::TableFacts& f = facts(table);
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
    if (std::find(refusing_.begin(), refusing_.end(), rt) == refusing_.end()) continue;
    std::optional<Row> referring = finder(rt).row(rid);
    if (!referring) continue;
    const Table& r = tables_[rt];
    const CheckFacts::TableFacts& f = facts(rt);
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

std::optional<EngineError> check_touched_rows(const PageWrite& pages, const SharedCatalogue& catalogue,
                                              const std::vector<TouchedRow>& touched) {
  if (touched.empty()) return std::nullopt;
  const std::shared_ptr<const CheckFacts> facts = check_facts_by_catalogue().get(catalogue, work_out_check_facts);
  TouchedRowChecks checks(pages, *catalogue, *facts);
  for (const auto& [table, id] : touched)
    if (auto refused = checks.check(table, id)) return refused;
  return std::nullopt;
}

}  // namespace tarnivel
