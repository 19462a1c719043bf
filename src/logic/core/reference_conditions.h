// Reference conditions: what the release's client schema asks of the row that a
// reference column points at. A column with a "where" object (in "tables", or in the
// "columns" of a "kinds" entry that names its "table") allows only target rows whose
// named columns hold the given values: the `settings` column `receivables_account`, a
// reference to `ledger_account`, asks {"group": false}.
//
// They are read once at start and handed to every administration's commit hook; the
// commit checks the rows its transaction touched against them after every hook ran.
// A broken condition refuses the commit on the referencing cell with the text
//   <target table> <target id> " has not " <column> " " <value as compact JSON>
//   ", which this column asks"
#pragma once

#include <boost/json/fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/engine_error.h"
#include "engine/catalogue/per_catalogue.h"
#include "logic/core/logic_state.h"
#include "release/release_json.h"

namespace tarnivel {

class WriteTransaction;

struct ReferenceCondition {
  std::string column;  // a column of the target table
  JsonRef value;       // the value it must hold, in client JSON
};

// (table, column) -> its conditions, in the order of the "where" object.
using ReferenceConditions = std::map<std::pair<std::string, std::string>, std::vector<ReferenceCondition>>;

// The conditions of the client object ("schema" "tables" and "kinds"); a later entry for
// the same pair replaces an earlier one; parts of another JSON shape are passed over.
ReferenceConditions read_reference_conditions(const boost::json::value& client);
// The (table, column) pairs whose client-schema column carries "auto": true.
AutoColumns read_auto_columns(const boost::json::value& client);

// The conditions with what each catalogue makes of them.
class ReferenceCheck {
 public:
  explicit ReferenceCheck(ReferenceConditions conditions) : conditions_(std::move(conditions)) {}
  bool empty() const { return conditions_.empty(); }
  // The first broken condition among the rows the transaction touched, in first-touch
  // order and column order; rows deleted in the transaction are not checked.
  std::optional<EngineError> check(const WriteTransaction& transaction) const;

  struct Resolved;

 private:
  ReferenceConditions conditions_;
  mutable PerCatalogue<Resolved> resolved_;
};

}  // namespace tarnivel
