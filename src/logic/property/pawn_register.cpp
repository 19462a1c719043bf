/*
 * Defines the pawn loan report as a fixed column list and hands it with the call to the shared
 * dated_register, so no row is read and no argument checked here.
 */
#include "logic/property/pawn_register.h"

#include <array>

#include "logic/common/dated_register.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The list is built once, on the first call, and the reference stays valid after it. A thirteenth
// entry does not compile until both sizes are raised. The trailing true marks the two columns that
// show the word of their choice.
const std::array<RegisterColumn, 12>& pawn_register_columns() {
  static const std::array<RegisterColumn, 12> columns{{
      {"number", {Kind::SerialNumber, {}}, "tables.pawn_loan.number"},
      {"date", {Kind::Date, {}}, "tables.pawn_loan.date"},
      {"customer", ColumnType::reference("relation"), "tables.pawn_loan.customer"},
      {"id_document", {Kind::Text, {}}, "tables.pawn_loan.id_document", true},
      {"id_document_number", {Kind::Text, {}}, "tables.pawn_loan.id_document_number"},
      {"description", {Kind::Text, {}}, "tables.pawn_loan.description"},
      {"principal", {Kind::Amount, {}}, "tables.pawn_loan.principal"},
      {"interest", {Kind::Percentage, {}}, "tables.pawn_loan.interest"},
      {"due", {Kind::Date, {}}, "tables.pawn_loan.due"},
      {"state", {Kind::Text, {}}, "tables.pawn_loan.state", true},
      {"redeemed", {Kind::Date, {}}, "tables.pawn_loan.redeemed"},
      {"interest_paid", {Kind::Amount, {}}, "tables.pawn_loan.interest_paid"},
  }};
  return columns;
}

}  // namespace

std::expected<ReportResult, ApiError> pawn_register(const ReportCall& call) {
  return dated_register(call, "pawn_loan", pawn_register_columns());
}

}  // namespace tarnivel
