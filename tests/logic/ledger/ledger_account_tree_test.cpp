/*
 * Checks how the commit places a ledger account in the tree when cells are left empty: the parent
 * becomes the account with the longest shorter code that begins its own, and a missing type or
 * side is taken from the parent. Cells that were given stay as they are. Tree::add commits one
 * account at a time, so an account is placed among those added before it, and tree() turns the
 * result into lines of text to compare. What is still missing afterwards is refused by the
 * required check, which comes after the derivation.
 */
#include "logic/ledger/ledger_account_tree.h"

#include <gtest/gtest.h>

#include <map>

#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"

namespace tarnivel::ledger_account_tree_test {
namespace {

using namespace ledger_test;

// The accounts as "code parent-code type side", in id order.
std::vector<std::string> tree(Books& books) {
  FoundTable t = books.table("ledger_account");
  // The codes are gathered in a pass of their own, so that a parent can be named even if its id is
  // higher than the child's.
  std::map<std::uint64_t, std::string> codes;
  for (const Row& row : books.rows("ledger_account")) codes[row.id] = std::string(cell_text(cell(t.table, row, "code")));
  std::vector<std::string> out;
  for (const Row& row : books.rows("ledger_account")) {
    const auto* parent = cell(t.table, row, "parent").get_if<Value::Reference>();
    auto type = enum_choice_of(t.table, row.values, "type");
    auto side = enum_choice_of(t.table, row.values, "side");
    out.push_back(codes[row.id] + " " + (parent ? codes[parent->id] : "-") + " " + std::string(type.value_or("-")) +
                  " " + std::string(side.value_or("-")));
  }
  return out;
}

// Adds to Books a way to store one account and hand back the commit's answer, so a test can expect
// a refusal as well as a success.
struct Tree : Books {
  // A new account with the cells given; the commit's answer.
  std::expected<void, ApiError> add(std::string_view code_text, Cells more = {}) {
    FoundTable t = table("ledger_account");
    // Every call is a transaction of its own, which makes the order of the calls decide which
    // prefixes exist when an account is placed.
    auto w = write();
    std::vector<Value> values = make_row(t.table, {{"code", code(code_text)}});
    for (const auto& [column, value] : more) set_cell(t.table, values, column, value);
    add_row(w, t.number, std::move(values));
    return commit_answer(std::move(w));
  }
  Value type(std::string_view name) { return choice("ledger_account", "type", name); }
  Value side(std::string_view name) { return choice("ledger_account", "side", name); }
};

TEST(LedgerAccountTree, TheLongestCodePrefixIsTheParent) {
  Tree books;
  ASSERT_TRUE(books.add("4", {{"type", books.type("result")}, {"side", books.side("debit")}, {"group", yes()}}));
  // Type and side differ on purpose from those of "4": an account wrongly put under "400" would
  // show balance and credit.
  ASSERT_TRUE(books.add("400", {{"type", books.type("balance")}, {"side", books.side("credit")}}));
  ASSERT_TRUE(books.add("4010"));   // "400" is no prefix of it: under "4"
  ASSERT_TRUE(books.add("40"));     // under "4"; "400" keeps its parent
  ASSERT_TRUE(books.add("4011"));   // now under "40"
  ASSERT_TRUE(books.add("4012", {{"side", books.side("credit")}}));  // its own side is kept
  EXPECT_EQ(tree(books), (std::vector<std::string>{
                             "4 - result debit",
                             "400 4 balance credit",
                             "4010 4 result debit",
                             "40 4 result debit",
                             "4011 40 result debit",
                             "4012 40 result credit",
                         }));
}

TEST(LedgerAccountTree, AGivenParentIsKept) {
  Tree books;
  ASSERT_TRUE(books.add("8", {{"type", books.type("result")}, {"side", books.side("credit")}}));
  ASSERT_TRUE(books.add("1", {{"type", books.type("balance")}, {"side", books.side("debit")}}));
  // Ids count from 1 in new books, so 2 is the account "1". Type and side follow the given parent,
  // balance and debit, and not the "8" that the code points to.
  ASSERT_TRUE(books.add("80", {{"parent", ref(2)}}));  // not its prefix, but given
  EXPECT_EQ(tree(books).back(), "80 1 balance debit");
}

TEST(LedgerAccountTree, OnlyTouchedAccountsAndOnlyEmptyCells) {
  Tree books;
  ASSERT_TRUE(books.add("4", {{"type", books.type("result")}, {"side", books.side("debit")}}));
  ASSERT_TRUE(books.add("40"));
  // A parent's new type reaches no child that holds one.
  ASSERT_TRUE(books.change("ledger_account", 1, {{"type", books.type("balance")}}));
  // Touching the child sends it through the derivation again. Its type is filled, so it stays
  // result although the parent is balance by now.
  ASSERT_TRUE(books.change("ledger_account", 2, {{"group", yes()}}));
  EXPECT_EQ(tree(books), (std::vector<std::string>{"4 - balance debit", "40 4 result debit"}));
}

TEST(LedgerAccountTree, WhatNothingSuppliesIsLeftToTheRequiredCheck) {
  Tree books;
  // No shorter prefix: the account stays without parent, with what it was given.
  auto alone = books.add("9", {{"side", books.side("credit")}});
  ASSERT_FALSE(alone);
  // The side was given and a missing parent is no error, so the type is what the refusal names.
  EXPECT_EQ(alone.error().code, "required");
  EXPECT_EQ(alone.error().column(), std::optional<std::string>("type"));

  // A parent without a type gives none either (the hook run by hand, before the check).
  ASSERT_TRUE(books.add("7", {{"type", books.type("result")}, {"side", books.side("debit")}}));
  FoundTable t = books.table("ledger_account");
  auto w = books.write();
  // A commit would refuse an account without a type, so this state can be tried only inside an
  // open transaction, with the hook called directly.
  set_row_column(w, t, 1, "type", Value());
  std::uint64_t child = add_row(w, t.number, make_row(t.table, {{"code", code("70")}}));
  ASSERT_TRUE(ledger_derive_on_commit(w));
  auto derived = w.get_row(t.number, child);
  EXPECT_EQ(cell(t.table, *derived, "parent"), ref(1));
  EXPECT_TRUE(cell(t.table, *derived, "type").is_null());
  // Type and side are derived apart from each other: a parent lacking one still supplies the
  // other.
  EXPECT_EQ(cell(t.table, *derived, "side"), books.side("debit"));
}

TEST(LedgerAccountTree, TheLaterOfEquallyLongCodesWins) {
  Tree books;
  // Two accounts may share a code; these get ids 1 and 2, and the new "40" goes under 2.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(books.add("4", {{"type", books.type("result")}, {"side", books.side("debit")}}));
  ASSERT_TRUE(books.add("40"));
  EXPECT_EQ(books.cell_of("ledger_account", 3, "parent"), ref(2));
}

TEST(LedgerAccountTree, ADeletedAccountIsPassedOver) {
  Tree books;
  ASSERT_TRUE(books.add("4", {{"type", books.type("result")}, {"side", books.side("debit")}}));
  ASSERT_TRUE(books.add("40"));
  // The deleted account belongs to the transaction's changes but has no row left to derive for,
  // and the commit has to get past it.
  ASSERT_TRUE(books.remove("ledger_account", 2));
  EXPECT_EQ(tree(books), (std::vector<std::string>{"4 - result debit"}));
}

TEST(LedgerAccountTree, NothingWithoutItsColumns) {
  // The table has code, parent, type and side, but not the group column used above. Nothing is
  // derived then: "40" stays without a parent although "4" is there, and the commit still
  // succeeds.
  Books books(MODULES, R"({"version": "1.0",)" + kServerTables + R"("tables": {
    "ledger_account": {"columns": {"code": {"type": "Code"}, "parent": {"type": "Reference", "table": "ledger_account"},
      "type": {"type": "Enum", "values": ["balance", "result"]}, "side": {"type": "Enum", "values": ["debit", "credit"]}}}}})");
  books.insert("ledger_account", {{"code", code("4")}});
  books.insert("ledger_account", {{"code", code("40")}});
  EXPECT_TRUE(books.cell_of("ledger_account", 2, "parent").is_null());
}

}  // namespace
}  // namespace tarnivel
