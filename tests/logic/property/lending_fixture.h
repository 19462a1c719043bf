// A small library for the lending tests: items with copies, borrowers, and short ways to
// write loans and reservations.
#pragma once

#include "logic/property/property_fixture.h"

namespace tarnivel::property_test {

struct Library : PropertyBooks {
  // An item with the term (none: the settings' term applies) and one copy of it.
  std::uint64_t item(std::optional<Value> term = std::nullopt) {
    const std::uint64_t id = insert("lending_item", {{"title", text("De Avonden")}});
    if (term)
      if (auto done = change("lending_item", id, {{"loan_term", *term}}); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  std::uint64_t copy(std::uint64_t item_id, std::string_view state = "available", Value price_cell = Value()) {
    return insert("lending_copy", {{"item", ref(item_id)}, {"state", choice("lending_copy", "state", state)},
                                   {"price", std::move(price_cell)}});
  }
  std::uint64_t borrower(std::string_view name = "Lezer") { return insert("relation", {{"name", text(name)}}); }
  std::uint64_t loan(std::uint64_t copy_id, std::uint64_t who, std::string_view from, std::optional<std::string_view> due,
                     std::string_view state = "out") {
    const std::uint64_t id = insert("loan", {{"copy", ref(copy_id)}, {"borrower", ref(who)}, {"from", day(from)},
                                             {"state", choice("loan", "state", state)}});
    if (due)
      if (auto done = change("loan", id, {{"due", day(*due)}}); !done) ADD_FAILURE() << body(done.error());
    return id;
  }
  std::uint64_t reservation(std::uint64_t item_id, std::uint64_t who, std::string_view state,
                            std::optional<std::int64_t> placed_micros = 1) {
    return insert("lending_reservation",
                  {{"item", ref(item_id)}, {"borrower", ref(who)},
                   {"state", choice("lending_reservation", "state", state)},
                   {"placed", placed_micros ? Value(Value::Timestamp{*placed_micros}) : Value()}});
  }
  // The fines as "reason amount date borrower paid", in id order.
  std::vector<std::string> fines() {
    FoundTable t = table("lending_fine");
    std::vector<std::string> out;
    for (const Row& fine : rows("lending_fine"))
      out.push_back(std::string(enum_choice_of(t.table, fine.values, "reason").value_or("-")) + " " +
                    cell_words(cell(t.table, fine, "amount")) + " " + cell_words(cell(t.table, fine, "date")) + " " +
                    cell_words(cell(t.table, fine, "borrower")) + " " + cell_words(cell(t.table, fine, "paid")));
    return out;
  }
};

}  // namespace tarnivel::property_test
