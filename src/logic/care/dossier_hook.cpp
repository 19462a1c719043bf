#include "logic/care/dossier_hook.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/yearly_numbers.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr std::int64_t kDefaultRetentionYears = 20;
constexpr std::int64_t kLastYear = 9999;

std::int64_t retention_years(const RowSource& source) {
  auto settings = settings_row_of(source);
  if (!settings) return kDefaultRetentionYears;
  const auto* years = cell(settings->table.table, settings->row, "dossier_retention_years").get_if<Value::Integer>();
  return years && years->value >= 1 ? years->value : kDefaultRetentionYears;
}

// Whether the dossier changed in another cell than `retention_until`.
bool changed_beyond_retention(const Table& table, const Row& now, const Row& before) {
  const std::size_t shared = std::min(now.values.size(), before.values.size());
  for (std::size_t at = 0; at < shared; ++at) {
    if (are_values_equal(now.values[at], before.values[at])) continue;
    if (at < table.columns.size() && table.columns[at].name == "retention_until") continue;
    return true;
  }
  return false;
}

}  // namespace

std::int32_t retention_date(std::int32_t today, std::int64_t years) {
  const CivilDate date = civil_from_day(today);
  const std::int64_t year = std::min<std::int64_t>(date.year + std::max<std::int64_t>(years, 0), kLastYear);
  const unsigned day = std::min<unsigned>(date.day, days_in_month(year, date.month));
  return day_from_civil(static_cast<std::int32_t>(year), date.month, day);
}

std::optional<std::uint64_t> owning_dossier(const RowReader& current, const RowReader& committed,
                                            const std::vector<Table>& tables, std::uint32_t dossier_table,
                                            std::uint32_t table, const Row& row) {
  std::set<TableRowId> walked;
  std::uint32_t at_table = table;
  Row at_row = row;
  while (true) {
    if (at_table == dossier_table) return at_row.id;
    if (at_table >= tables.size() || !walked.insert(TableRowId{at_table, at_row.id}).second) return std::nullopt;
    std::size_t position = 0;
    const Column* parent = parent_column(tables[at_table], position);
    if (parent == nullptr || position >= at_row.values.size()) return std::nullopt;
    const auto* target = at_row.values[position].get_if<Value::Reference>();
    if (target == nullptr) return std::nullopt;
    auto found = find_table(tables, parent->ty.param);
    if (!found) return std::nullopt;
    std::optional<Row> next = current.get_row(found->number, target->id);
    if (!next) next = committed.get_row(found->number, target->id);
    if (!next) return std::nullopt;
    at_table = found->number;
    at_row = std::move(*next);
  }
}

std::expected<void, EngineError> dossier_derive_on_commit(WriteTransaction& transaction) {
  const SharedCatalogue catalogue = transaction.shared_catalogue();
  const std::vector<Table>& tables = catalogue->tables;
  auto dossiers = table_having_columns(tables, "dossier", {"number", "opened", "state", "retention_until"});
  if (!dossiers) return {};
  const Table& dossier = dossiers->table;

  // The committed state is read only when the commit touched a row that may belong to a
  // dossier.
  std::optional<ReadTransaction> committed_state;
  auto committed_rows = [&]() -> const ReadTransaction& {
    if (!committed_state) committed_state.emplace(transaction.committed_view());
    return *committed_state;
  };

  // Each dossier once, in ascending id, however many of its rows the commit touched.
  std::set<std::uint64_t> derive;
  std::vector<std::int8_t> reaches(tables.size(), -1);  // by table: unknown, no, yes
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != dossiers->number) {
      if (touched.table >= tables.size()) continue;
      std::int8_t& known = reaches[touched.table];
      if (known < 0) known = parents_reach(tables, touched.table, dossiers->number) ? 1 : 0;
      if (known == 0) continue;  // a row whose parents lead to no dossier belongs to none
    }
    std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    const ReadTransaction& committed = committed_rows();
    std::optional<Row> before = committed.get_row(touched.table, touched.id);
    if (touched.table == dossiers->number) {
      if (!now || !before || changed_beyond_retention(dossier, *now, *before)) derive.insert(touched.id);
      continue;
    }
    for (const std::optional<Row>* version : {&now, &before}) {
      if (!*version) continue;
      if (auto owner = owning_dossier(transaction, committed, tables, dossiers->number, touched.table, **version))
        derive.insert(*owner);
    }
  }

  const std::int32_t today = derive.empty() ? 0 : today_of(transaction);
  const std::int32_t retention = derive.empty() ? 0 : retention_date(today, retention_years(transaction));
  for (std::uint64_t id : derive) {
    std::optional<Row> row = transaction.get_row(dossiers->number, id);
    if (!row) continue;
    const std::optional<Row> before = committed_rows().get_row(dossiers->number, id);
    std::vector<Value> values = row->values;

    if (cell(dossier, values, "opened").is_null()) set_cell(dossier, values, "opened", Value::Date{today});
    const bool closed_now = is_choice(dossier, values, "state", "closed");
    const bool closed_before = before && is_choice(dossier, before->values, "state", "closed");
    if (closed_now && !closed_before) {
      if (cell(dossier, values, "closed").is_null()) set_cell(dossier, values, "closed", Value::Date{today});
    } else if (!closed_now && closed_before) {
      set_cell(dossier, values, "closed", Value());
      set_cell(dossier, values, "close_reason", Value());
    }
    if (cell(dossier, values, "consent") == Value(Value::Boolean{true}) && cell(dossier, values, "consent_on").is_null())
      set_cell(dossier, values, "consent_on", Value::Date{today});
    const auto* until = cell(dossier, values, "retention_until").get_if<Value::Date>();
    if (until == nullptr || until->day < retention) set_cell(dossier, values, "retention_until", Value::Date{retention});

    write_row_if_changed(transaction, *dossiers, id, std::move(values));
  }

  number_touched_rows(transaction, "dossier", "number", "opened");
  return {};
}

}  // namespace tarnivel
