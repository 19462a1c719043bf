// The published sample statements the reader and import tests read (camt.053 from the
// genkgo/camt test data, MT940 from the zilverline/mt940 fixtures; both MIT, licences
// beside them), and a one-line form of a read statement for comparing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "logic/banking/statement_records.h"
#include "platform/files.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel::statement_test {

inline std::string sample(std::string_view name) {
  const std::string path = std::string(TARNIVEL_SOURCE_DIR) + "/tests/logic/banking/statement_samples/" + std::string(name);
  auto text = read_file(path);
  if (!text) ADD_FAILURE() << text.error();
  return text.value_or("");
}

inline std::string money(i128 amount) { return format_decimal(amount, 2, 2); }

// "amount id date [description] iban name", absent texts as "-".
inline std::string line_text(const ParsedLine& line) {
  return money(line.amount) + " " + line.transaction_id + " " + format_date(line.date) + " [" + line.description +
         "] " + line.counter_iban.value_or("-") + " " + line.counter_name.value_or("-");
}

// "number iban opening..closing date lines".
inline std::string statement_text(const ParsedStatement& statement) {
  return statement.number + " " + statement.iban.value_or("-") + " " + money(statement.opening) + ".." +
         money(statement.closing) + " " + format_date(statement.date) + " " +
         std::to_string(statement.lines.size());
}

}  // namespace tarnivel::statement_test

#include <algorithm>
#include <array>
#include <functional>
#include <random>

namespace tarnivel::statement_test {

// Calls `check` with `rounds` damaged copies of `text`: bytes changed, pieces of markup
// put in, ranges dropped, doubled or cut off. The seed is fixed, so a failure repeats.
inline void for_damaged_copies(const std::string& text, int rounds, const std::function<void(const std::string&)>& check) {
  static constexpr std::array<std::string_view, 22> kPieces = {
      "<", ">", "</", "/>", "&", ";", "&#x", "&#", "<![CDATA[", "]]>", "<!--", "-->", "<?", "'", "\"",
      ":61:", ":86:", "/REMI/", "\r", "\n", "\xC3", "\xFF"};
  std::mt19937 random(20260105);
  auto below = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int round = 0; round < rounds; ++round) {
    std::string copy = text;
    const int changes = 1 + static_cast<int>(below(4));
    for (int change = 0; change < changes; ++change) {
      const std::size_t at = below(copy.size() + 1);
      switch (below(5)) {
        case 0:
          if (at < copy.size()) copy[at] = static_cast<char>(below(256));
          break;
        case 1:
          copy.insert(at, kPieces[below(kPieces.size())]);
          break;
        case 2:
          copy.erase(at, below(64));
          break;
        case 3:
          copy.insert(at, copy.substr(below(copy.size() + 1), below(128)));
          break;
        default:
          copy.resize(std::min(copy.size(), at));
          break;
      }
    }
    check(copy);
  }
}

// Damaged copies of the text are read or refused with a message, nothing else; and some
// are still read.
template <class Reader>
void expect_damage_read_or_refused(const std::string& text, Reader read) {
  int read_whole = 0;
  for_damaged_copies(text, 3000, [&](const std::string& copy) {
    auto answer = read(copy);
    if (answer) {
      ++read_whole;
    } else {
      EXPECT_FALSE(answer.error().empty());
    }
  });
  EXPECT_GT(read_whole, 0);
}

}  // namespace tarnivel::statement_test
