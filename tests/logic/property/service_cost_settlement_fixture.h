// A building's books for the settlement tests: a cost centre, a service-cost account and
// the advance account, with short ways to book ledger lines on them and to write a
// settlement with its parties.
#pragma once

#include "logic/property/property_fixture.h"

namespace tarnivel::property_test {

struct SettlementBooks : PropertyBooks {
  SettlementBooks() {
    building = insert("cost_centre", {{"code", code("KADE")}});
    other_building = insert("cost_centre", {{"code", code("DAM")}});
    costs = insert("ledger_account", {{"code", code("4300")}, {"name", text("Schoonmaak")},
                                       {"type", choice("ledger_account", "type", "result")},
                                       {"side", choice("ledger_account", "side", "debit")}});
    advances = shipped_account("settlement.advances", "1450", "balance", "credit");
  }

  std::uint64_t settlement(std::string_view start, std::string_view end, std::string_view key = "share",
                           std::string_view kind = "costs") {
    return insert("period_settlement", {{"name", text("Servicekosten 2025")}, {"start", day(start)},
                                        {"end", day(end)}, {"key", choice("period_settlement", "key", key)},
                                        {"kind", choice("period_settlement", "kind", kind)},
                                        {"state", choice("period_settlement", "state", "open")}});
  }
  std::uint64_t party(std::uint64_t settlement_id, Cells cells) {
    const std::uint64_t id = insert("settlement_party", {{"settlement", ref(settlement_id)}});
    if (cells.size() > 0)
      if (auto done = change("settlement_party", id, cells); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  std::uint64_t tenant(std::string_view name) { return insert("relation", {{"name", text(name)}}); }

  // "description amount" of the settlement's lines, in id order.
  std::vector<std::string> lines_of(std::uint64_t settlement_id) {
    FoundTable t = table("settlement_line");
    std::vector<std::string> out;
    for (const Row& row : rows_referring("settlement_line", "settlement", settlement_id))
      out.push_back(cell_words(cell(t.table, row, "description")) + " " + cell_words(cell(t.table, row, "amount")));
    return out;
  }

  std::uint64_t building = 0, other_building = 0, costs = 0, advances = 0;
};

}  // namespace tarnivel::property_test
