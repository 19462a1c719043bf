// Voucher programs made ready on the till's shop: a multi-purpose gift card sold as its
// own product ("KDO", money, VAT at redemption, codes beginning "GC"), a single-purpose
// voucher (VAT at issue) and a credits card, with short ways to issue and use vouchers.
#pragma once

#include "logic/pos/pos_fixture.h"

namespace tarnivel::voucher_test {

using namespace pos_test;

struct Vouchers : Till {
  std::uint64_t gift_card = insert("product", {{"name", text("Cadeaukaart")}, {"vat_code", ref(vvr)}});
  std::uint64_t gift =
      program("KDO", "money", "redemption", {{"product", ref(gift_card)}, {"code_prefix", code("GC")}});
  std::uint64_t single = program("DINER", "money", "issue", {});
  std::uint64_t credits = program("STRIP", "credits", "redemption", {{"credits", qty("10")}});
  std::int32_t today = today_of(write());

  std::uint64_t program(std::string_view code_text, std::string_view unit, std::string_view vat_moment,
                        CellList cells) {
    cells.emplace_back("code", code(code_text));
    cells.emplace_back("name", text(code_text));
    cells.emplace_back("kind", choice("voucher_program", "kind", "gift_card"));
    cells.emplace_back("unit", choice("voucher_program", "unit", unit));
    cells.emplace_back("vat_moment", choice("voucher_program", "vat_moment", vat_moment));
    FoundTable t = table("voucher_program");
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    auto done = commit_answer(std::move(w));
    if (!done) ADD_FAILURE() << body(done.error());
    return id;
  }
  // A voucher as a client writes one: program, issue day and initial value.
  std::uint64_t voucher(std::uint64_t of_program, const char* initial,
                        std::optional<std::int32_t> issued = std::nullopt) {
    return insert(
        "voucher",
        {{"program", ref(of_program)}, {"issued", Value::Date{issued.value_or(today)}}, {"initial", qty(initial)}});
  }
  std::uint64_t use(std::uint64_t voucher_id, const char* amount, std::string_view kind = "redeem",
                    std::string_view when = "2026-03-07T09:00:00Z") {
    return insert("voucher_use", {{"voucher", ref(voucher_id)},
                                  {"date", at(when)},
                                  {"kind", choice("voucher_use", "kind", kind)},
                                  {"amount", qty(amount)}});
  }
  std::string balance(std::uint64_t voucher_id) { return volume(cell_of("voucher", voucher_id, "balance")); }
};

}  // namespace tarnivel::voucher_test
