// The two families of documents, sales and purchase, and the open amount and paid state
// of a document.
//
// Sales documents (`sales_document` with its `sales_line` rows) and purchase documents
// (`purchase_document` with `purchase_line`) are completed, numbered, posted, paid and
// guarded by the same code; a DocumentFamily tells that code the family's tables,
// columns, states, accounts and sign. The sign turns amounts into ledger amounts: +1
// for sales (a receivable is a debit), -1 for purchases (a payable is a credit).
//
// A document counts for payments when it is a purchase document, or a sales invoice or
// credit note; quotes and orders never do. In one of its family's counted states its
// `open` is its `gross` less the `amount` of the `payment` rows whose `document` names
// it, and its state is `paid` exactly when nothing stays open, else the posted state
// (`sent`, `open`). A document in any other state shows open 0.00 and keeps its state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/value.h"

namespace tarnivel {

class WriteTransaction;

struct DocumentFamily {
  std::string_view document_table;
  std::string_view line_table;
  std::string_view party_column;    // the relation the document is for
  std::string_view draft_state;     // not yet posted
  std::string_view posted_state;    // posted and not fully paid
  std::array<std::string_view, 2> counted_states;  // payments count
  std::string_view account_setting;  // the settings column of the receivable or payable account
  std::string_view journal_type;     // the journal type to post in
  i128 sign = 1;
  // Where the account of a document line comes from when the line names none: the
  // column of its product's group, else this settings column.
  std::string_view group_account_column;
  std::string_view line_account_setting;
  // The VAT account of an ordinary line: the VAT code's column, else the settings'.
  std::string_view vat_account_column;
  std::string_view vat_account_setting;

  bool is_sales() const { return sign > 0; }
  // An amount of a document as the ledger books it: the sign applied. A stored amount
  // never is the least i128, so its negation exists.
  i128 signed_amount(i128 amount) const { return sign < 0 ? -amount : amount; }
  bool is_counted_state(std::string_view state) const {
    return state == counted_states[0] || state == counted_states[1];
  }
};

inline constexpr DocumentFamily SALES_FAMILY{
    "sales_document", "sales_line", "addressee", "draft", "sent", {"sent", "paid"},
    "receivables_account", "sales", 1, "revenue_account", "revenue_account",
    "payable_account", "vat_payable_account",
};
inline constexpr DocumentFamily PURCHASE_FAMILY{
    "purchase_document", "purchase_line", "supplier", "new", "open", {"open", "paid"},
    "payables_account", "purchase", -1, "purchase_account", "expense_account",
    "receivable_account", "vat_receivable_account",
};

// The visible document and line tables of the family; none when either is missing.
struct FamilyTables {
  FoundTable documents;
  FoundTable lines;
};
std::optional<FamilyTables> family_tables(const std::vector<Table>& tables, const DocumentFamily& family);

// Whether a document of the family counts for payments (and is posted when counted):
// every purchase document; sales documents of type invoice or credit_note.
bool document_counts(const DocumentFamily& family, const Table& documents, const std::vector<Value>& values);

// Brings the document's `open` and, in a counted state, its `state` in step with its
// payments, and writes it back when that changed it. Nothing when the row is gone. Paid
// or open out of range refuses the commit: Invalid "too large" on `open`.
std::expected<void, EngineError> update_payment_state(WriteTransaction& transaction, const DocumentFamily& family,
                                                      const FoundTable& documents, std::uint64_t document);
// Reads the document, lets `step` change the row as held, and writes it back when that
// changed it. Nothing when the row is gone; a refusal of the step writes nothing.
std::expected<void, EngineError> step_on_document(WriteTransaction& transaction, const FoundTable& documents,
                                                  std::uint64_t document,
                                                  const std::function<std::expected<void, EngineError>(Row&)>& step);

// The same in the document's row as the caller holds it; the caller writes the row.
std::expected<void, EngineError> set_payment_state(const WriteTransaction& transaction, const DocumentFamily& family,
                                                   const FoundTable& documents, Row& document);

}  // namespace tarnivel
