// What the staff modules' tests share: books over a release the test gives, with the
// action and report handlers run on a day the test chooses (the runners take today from
// the clock), and report rows written as plain texts.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/documents/documents_fixture.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::staff_test {

using namespace documents_test;
using logic_test::cell_words;
using logic_test::row_texts;

struct StaffBooks : Books {
  StaffBooks(std::span<const Module> modules, const std::string& text) : Books(modules, text) {}

  std::int32_t today() { return today_of(begin_read(*engine, system_context())); }

  // The id of the only row of the table whose column holds the value; 0 when not one.
  std::uint64_t only(std::string_view table_name, std::string_view column, const Value& value) {
    FoundTable t = table(table_name);
    std::vector<std::uint64_t> found;
    for (const Row& row : rows(table_name))
      if (cell(t.table, row, column) == value) found.push_back(row.id);
    return found.size() == 1 ? found.front() : 0;
  }
};

inline std::string ref_text(std::uint64_t id) { return "#" + std::to_string(id); }

}  // namespace tarnivel::staff_test
