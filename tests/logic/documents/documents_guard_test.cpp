/*
 * Checks which writes to documents, their lines and payments are refused once a stored state
 * freezes them, and which still pass. The tests commit a row in the fixture's shop first, then try
 * a change or removal and turn the answer into text, empty when accepted. The text expected for a
 * refusal names the state stored before the write. The last test needs no shop and calls the
 * predicate for booked entries on hand-built tables.
 */
#include "logic/documents/documents_guard.h"

#include <gtest/gtest.h>

#include "logic/documents/documents_fixture.h"

namespace tarnivel::documents_guard_test {
namespace {

using namespace documents_test;

class Guard : public ::testing::Test {
 protected:
  // Must stay declared before shop, which is constructed from it: members are initialized in the
  // order of declaration.
  std::vector<Module> modules = shop_modules();
  Shop shop{modules};

  // One unit at 100 with the v21 code, committed as sent. The check is an EXPECT because an ASSERT
  // returns without a value, which does not compile in a function that returns one.
  Shop::Written sent_invoice() {
    auto written = shop.invoice("sent", "2026-03-01",
                                {Line{{"quantity", quantity("1")}, {"price", price("100")}, {"vat_code", ref(shop.v21)}}});
    EXPECT_TRUE(written.answer);
    return written;
  }
  // Folds both outcomes into one string so that a single EXPECT_EQ covers them: empty means
  // accepted, anything else is the body of the error.
  std::string refusal(const std::expected<void, ApiError>& answer) { return answer ? "" : body(answer.error()); }
};

TEST_F(Guard, APostedInvoiceIsFrozenButForItsFreeColumns) {
  const std::uint64_t invoice = sent_invoice().document;
  const std::string frozen = state_body("sent");
  struct Case {
    const char* column;
    Value value;
    std::string answer;
  };
  // The cases run in order on one invoice and accepted changes stay in it. None touches the state,
  // so one expected body serves all the refusals.
  const Case cases[] = {
      {"notes", text("called"), ""},
      {"due_date", day("2026-06-01"), ""},
      {"reference", text("PO 12"), ""},
      {"date", day("2026-03-02"), frozen},
      {"client", ref(shop.supplier), frozen},
      {"net", amount("1"), frozen},
      {"number", Value::SerialNumber{"X-", 1, 4}, frozen},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(shop.change("sales_document", invoice, {{c.column, c.value}})), c.answer) << c.column;
  EXPECT_EQ(refusal(shop.remove("sales_document", invoice)), frozen);
  // Its state may change; the payments then set it again.
  EXPECT_EQ(refusal(shop.change("sales_document", invoice, {{"state", shop.choice("sales_document", "state", "void")}})), "");
  // The body now names void: the state change was committed, and the date of a void invoice is as
  // frozen as that of a sent one.
  EXPECT_EQ(refusal(shop.change("sales_document", invoice, {{"date", day("2026-03-03")}})),
            state_body("void"));
}

TEST_F(Guard, TheLinesOfAPostedInvoice) {
  auto invoice = sent_invoice();
  const std::uint64_t draft = shop.invoice("draft", "2026-03-01", {Line{{"quantity", quantity("1")}}}).document;
  const std::string frozen = state_body("sent");
  EXPECT_EQ(refusal(shop.change("sales_line", invoice.lines[0], {{"description", text("x")}})), frozen);
  // Moving the line to a draft does not free it: the document it belonged to before the change
  // decides.
  EXPECT_EQ(refusal(shop.change("sales_line", invoice.lines[0], {{"document", ref(draft)}})), frozen);
  EXPECT_EQ(refusal(shop.remove("sales_line", invoice.lines[0])), frozen);
  FoundTable lines = shop.table("sales_line");
  auto w = shop.write();
  add_row(w, lines.number, make_row(lines.table, {{"document", ref(invoice.document)}, {"quantity", quantity("1")}}));
  EXPECT_EQ(refusal(shop.commit_answer(std::move(w))), frozen);
  // Written back unchanged it stands.
  {
    auto same = shop.write();
    auto stored = same.get_row(lines.number, invoice.lines[0]);
    // The stored tx and values go back in as they were read. What counts is a changed value, not
    // the mere write of a row.
    change_row(same, lines.number, invoice.lines[0], stored->tx, stored->values);
    EXPECT_EQ(refusal(shop.commit_answer(std::move(same))), "");
  }
  // Lines of a draft are free.
  const std::uint64_t draft_line = shop.insert("sales_line", {{"document", ref(draft)}});
  EXPECT_EQ(refusal(shop.change("sales_line", draft_line, {{"description", text("vrij")}})), "");
}

TEST_F(Guard, WhatIsNotGuarded) {
  // Quotes and orders, whatever their state.
  const std::uint64_t quote = shop.invoice("sent", "2026-03-01", {}, "quote").document;
  EXPECT_EQ(refusal(shop.change("sales_document", quote, {{"date", day("2026-03-05")}})), "");
  EXPECT_EQ(refusal(shop.remove("sales_document", quote)), "");
  // But a numbered quote or order keeps its type: it is converted into an invoice, never
  // made one under its own number. A draft may change its type.
  for (const char* type : {"quote", "order"}) {
    const std::uint64_t sent = shop.invoice("sent", "2026-03-01", {}, type).document;
    EXPECT_EQ(refusal(shop.change("sales_document", sent, {{"type", shop.choice("sales_document", "type", "invoice")}})),
              state_body("sent"))
        << type;
    const std::uint64_t draft = shop.invoice("draft", "2026-03-01", {}, type).document;
    EXPECT_EQ(refusal(shop.change("sales_document", draft, {{"type", shop.choice("sales_document", "type", "invoice")}})),
              "")
        << type;
  }
  // A purchase document still new.
  const std::uint64_t fresh = shop.bill("new", "2026-03-01", {}).document;
  EXPECT_EQ(refusal(shop.change("purchase_document", fresh, {{"supplier", ref(shop.client)}})), "");
  // An invoice that was a draft before the transaction may change while it is sent.
  const std::uint64_t draft = shop.invoice("draft", "2026-03-01", {}).document;
  // The state stored before the write decides, so the new date passes although the same write
  // makes the invoice sent.
  EXPECT_EQ(refusal(shop.change("sales_document", draft, {{"state", shop.choice("sales_document", "state", "sent")},
                                                          {"date", day("2026-03-09")}})),
            "");
}

TEST_F(Guard, AnOpenBill) {
  const std::uint64_t bill = shop.bill("open", "2026-03-01", {Line{{"quantity", quantity("1")}, {"price", price("5")}}}).document;
  EXPECT_EQ(refusal(shop.change("purchase_document", bill, {{"supplier", ref(shop.client)}})),
            state_body("open"));
  EXPECT_EQ(refusal(shop.change("purchase_document", bill, {{"gross", amount("1")}})),
            state_body("open"));
}

TEST_F(Guard, BookedPayments) {
  const std::uint64_t invoice = sent_invoice().document;
  const std::uint64_t payment = shop.pay(SALES_FAMILY, invoice, "10");
  const std::string posted = state_body("posted");
  EXPECT_EQ(refusal(shop.change("payment", payment, {{"amount", amount("11")}})), posted);
  // Notes are free on a sent invoice, but not on a booked payment.
  EXPECT_EQ(refusal(shop.change("payment", payment, {{"notes", text("x")}})), posted);
  EXPECT_EQ(refusal(shop.remove("payment", payment)), posted);
  // Unbooked payments, and one booked in the same transaction, are free.
  const std::uint64_t unbooked = shop.pay(SALES_FAMILY, invoice, "10", "none");
  EXPECT_EQ(refusal(shop.change("payment", unbooked, {{"amount", amount("12")}})), "");
  FoundTable payments = shop.table("payment");
  auto w = shop.write();
  const std::uint64_t fresh = add_row(w, payments.number,
                                      make_row(payments.table, {{"document", any(shop.table("sales_document").number, invoice)},
                                                                {"amount", amount("1")},
                                                                {"kind", shop.choice("payment", "kind", "cash")}}));
  // The row did not exist before this write, so taking its amount from 1 to 2 ahead of the commit
  // alters no booked payment.
  set_row_column(w, payments, fresh, "amount", amount("2"));
  EXPECT_EQ(refusal(shop.commit_answer(std::move(w))), "");
}

TEST(IsFinalOrReversed, OnlyBookedEntries) {
  auto enum_column = [](std::string name, std::vector<std::string> choices) {
    Column column;
    column.name = std::move(name);
    column.ty = {ColumnType::Kind::Enum, {}};
    column.values = std::move(choices);
    return column;
  };
  Table entries;
  entries.columns.push_back(enum_column("state", {"provisional", "final", "reversed"}));
  // An Enum value is an index into the column's choices, so 0 is provisional, 1 is final and 2 is
  // reversed.
  EXPECT_FALSE(is_final_or_reversed(entries, {Value::Enum{0}}));
  EXPECT_TRUE(is_final_or_reversed(entries, {Value::Enum{1}}));
  EXPECT_TRUE(is_final_or_reversed(entries, {Value::Enum{2}}));
  // Index 3 lies past the three choices, and the row after it holds no value. Both count as not
  // booked.
  EXPECT_FALSE(is_final_or_reversed(entries, {Value::Enum{3}}));
  EXPECT_FALSE(is_final_or_reversed(entries, {Value()}));
  Table other;
  other.columns.push_back(enum_column("status", {"final"}));
  // The column is found by its name: a choice called final under status does not count.
  EXPECT_FALSE(is_final_or_reversed(other, {Value::Enum{0}}));
}

}  // namespace
}  // namespace tarnivel
