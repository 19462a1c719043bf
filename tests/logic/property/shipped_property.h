// Looking at an administration on the shipped release the way the property group's
// product-release tests do: today as the client asks for it, the rows that point at a
// row, and what was booked on an account.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"

namespace tarnivel::shipped_property {

using logic_test::cell_words;
using logic_test::ShippedAdministration;
using logic_test::shifted;
using logic_test::today_text;

inline Value ref(std::uint64_t id) { return Value::Reference{id}; }


// The ids of the rows of the table whose column holds the value, ascending.
inline std::vector<std::uint64_t> ids_where(ShippedAdministration& shop, std::string_view table,
                                            std::string_view column, const Value& value) {
  const FoundTable found = shop.table(table);
  std::vector<std::uint64_t> ids;
  for (const Row& row : shop.rows(table))
    if (cell(found.table, row, column) == value) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A cell of a stored row as a test reads it (cell_words).
inline std::string words(ShippedAdministration& shop, std::string_view table, std::uint64_t id,
                         std::string_view column) {
  return cell_words(shop.cell_of(table, id, column));
}

// The code of a referenced ledger account; "-" for an empty cell.
inline std::string account_code(ShippedAdministration& shop, const Value& account) {
  const auto* id = account.get_if<Value::Reference>();
  return id ? words(shop, "ledger_account", id->id, "code") : "-";
}

// The amounts booked on the account, in the order of their ledger lines.
inline std::vector<std::string> booked_on(ShippedAdministration& shop, std::uint64_t account) {
  std::vector<std::string> out;
  for (std::uint64_t line : ids_where(shop, "ledger_line", "account", ref(account)))
    out.push_back(words(shop, "ledger_line", line, "amount"));
  return out;
}

// The period that holds the day, closed by the bookkeeper: its id and the first day
// after it; id 0 and a failed test when onboarding made none for the day or it could
// not be closed.
struct ClosedPeriod {
  std::uint64_t id = 0;
  std::string next_open;
};
inline ClosedPeriod close_period_of(ShippedAdministration& shop, const std::string& day) {
  ClosedPeriod closed;
  const FoundTable periods = shop.table("period");
  for (const Row& row : shop.rows("period")) {
    const std::string start = cell_words(cell(periods.table, row, "start"));
    const std::string end = cell_words(cell(periods.table, row, "end"));
    if (start <= day && day <= end) closed = {row.id, shifted(end, 1, TimeUnit::Day)};
  }
  if (closed.id == 0) {
    ADD_FAILURE() << "onboarding made no period for " << day;
    return closed;
  }
  auto done = shop.run("bookkeeper", "close_period", closed.id);
  if (!done) {
    ADD_FAILURE() << logic_test::answer_text(done);
    closed.id = 0;
  }
  return closed;
}

// Per sales line of the document: "description quantity price account-code".
inline std::vector<std::string> sales_lines(ShippedAdministration& shop, std::uint64_t document) {
  std::vector<std::string> out;
  for (std::uint64_t line : ids_where(shop, "sales_line", "document", ref(document)))
    out.push_back(words(shop, "sales_line", line, "description") + " " + words(shop, "sales_line", line, "quantity") +
                  " " + words(shop, "sales_line", line, "price") + " " +
                  account_code(shop, shop.cell_of("sales_line", line, "account")));
  return out;
}

// A report's rows as JSON texts of their cells, joined by " | ".
inline std::vector<std::string> report_rows(const logic_test::Answer& answer) {
  std::vector<std::string> out;
  if (!answer) return out;
  for (const boost::json::value& row : answer->at("rows").as_array()) {
    std::string line;
    for (const boost::json::value& value : row.as_array())
      line += (line.empty() ? "" : " | ") +
              (value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value));
    out.push_back(line);
  }
  return out;
}

}  // namespace tarnivel::shipped_property
