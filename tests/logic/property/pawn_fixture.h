// A pawnshop's books for the pawn tests: the shop of the property tests with the shipped
// pawnshop, margin stock and second-hand sales accounts, a borrower with an address, and a short way to
// make a loan.
#pragma once

#include "logic/property/property_fixture.h"

namespace tarnivel::property_test {

struct PawnShop : PropertyBooks {
  PawnShop() {
    loans_account = shipped_account("pawnshop.pawn_loans_outstanding", "1230", "balance");
    interest_account = shipped_account("pawnshop.pawn_loan_interest", "8300", "result", "credit");
    stock_account = shipped_account("secondhand.stock", "3100", "balance");
    sales_account = shipped_account("secondhand.sales", "8700", "result", "credit");
    surplus_account = shipped_account("pawnshop.surplus_owed", "1695", "balance", "credit");
    borrower = insert("relation", {{"name", text("P. de Wit")}});
    insert("address", {{"relation", ref(borrower)},
                       {"address", Value::AddressCell{{"Kade", "1", std::nullopt, "1011 AA", "Amsterdam", "NL"}}}});
  }

  // A loan of the principal at the monthly rate, made on the day for the term.
  std::uint64_t loan(std::string_view date, std::string_view principal, std::string_view rate,
                     std::optional<Value> term = span_of(3, TimeUnit::Month)) {
    const std::uint64_t id = insert("pawn_loan", {{"date", day(date)}, {"customer", ref(borrower)},
                                                  {"description", text("gouden ring")},
                                                  {"principal", amount(principal)}, {"interest", exact_percentage(rate)},
                                                  {"state", choice("pawn_loan", "state", "running")}});
    if (term)
      if (auto done = change("pawn_loan", id, {{"term", *term}}); !done) ADD_FAILURE() << body(done.error());
    return id;
  }

  std::uint64_t loans_account = 0, interest_account = 0, stock_account = 0, sales_account = 0, surplus_account = 0,
                borrower = 0;
};

}  // namespace tarnivel::property_test
