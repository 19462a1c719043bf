#include "logic/care/dossier_destruction.h"

#include <boost/json.hpp>

#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/erase_walk.h"
#include "types/time.h"

namespace tarnivel {

std::expected<void, ApiError> destroy_dossier(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto dossiers = transaction.table_by_name("dossier");
  if (!dossiers) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> dossier = transaction.get_row(dossiers->number, *call.row);
  if (!dossier) return std::unexpected(make_error(404, "missing"));

  const boost::json::value* request = call.arguments.if_contains("request");
  const bool requested = request != nullptr && request->is_bool() && request->get_bool();
  const auto* until = cell(dossiers->table, *dossier, "retention_until").get_if<Value::Date>();
  if (until != nullptr && until->day >= call.today && !requested) {
    ApiError refused = make_error(409, "retention");
    refused.params()["until"] = format_date(until->day);
    return std::unexpected(std::move(refused));
  }
  erase_with_dependants(transaction, dossiers->number, dossier->id);
  return {};
}

}  // namespace tarnivel
