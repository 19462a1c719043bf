// The register of valuations (table `valuation`: number, date, customer, object,
// description, purpose, value, valuer), offered by releases that define the table.
//
// The commit hook numbers new valuations "TAX" + the year of their `date` (today's
// without one) + "-"; a number once given is kept. The report `valuation_report`
// {valuation: id} shows one valuation as eight lines of item and value, in the order of
// the columns above: amounts as "€ 1250,00", dates as YYYY-MM-DD, numbers as text,
// choices and items by their words, references by the name of the row (the table
// `object` for the object, `relation` for the others); any other cell shows empty.
#pragma once

#include <array>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> valuation_derive_on_commit(WriteTransaction& transaction);

std::expected<ReportResult, ApiError> valuation_report(const ReportCall& call);

inline constexpr std::array<std::string_view, 8> kValuationItems = {
    "number", "date", "customer", "object", "description", "purpose", "value", "valuer"};

// The eight rows (item word, value text) of the valuation row.
std::vector<std::vector<Value>> valuation_report_rows(const ReportCall& call, const Table& valuations, const Row& row);

}  // namespace tarnivel
