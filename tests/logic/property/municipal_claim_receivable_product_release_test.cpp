// A municipal claim on the release the product ships, its receivables account changed in
// the settings after the claim was booked: what the claim put on its receivable stays
// booked, and only a later difference goes to the account named then, so the claim and
// its revenue are not booked a second time.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "logic/property/shipped_property.h"

namespace tarnivel::municipal_claim_receivable_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

TEST(MunicipalClaimsInTheShippedRelease, ABookedClaimIsNotBookedAgainAfterTheReceivablesAccountChanges) {
  ShippedAdministration office;
  const char* role = "bookkeeper";
  auto made = [&](std::string_view table, const boost::json::object& row) {
    auto answer = office.insert(role, table, row);
    EXPECT_TRUE(answer) << table << ": " << answer_text(answer);
    return id_of(answer);
  };
  const std::uint64_t utrecht = made("relation", {{"kind", "client"}, {"name", "Gemeente Utrecht"}});
  const std::uint64_t client = made("relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
  const std::uint64_t assignment =
      made("municipal_assignment", {{"client", client}, {"municipality", utrecht},
                                    {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}});
  const std::uint64_t claim = made("municipal_claim", {{"date", "2026-07-01"}, {"municipality", utrecht}});
  made("municipal_claim_line", {{"claim", claim}, {"assignment", assignment},
                                {"valid", {{"from", "2026-06-01"}, {"to", "2026-06-30"}}}, {"volume", "37.04"},
                                {"tariff", "1"}});
  const Value source = Value::AnyReference{office.table("municipal_claim").number, claim};
  auto entries = [&] {
    std::vector<std::vector<std::string>> out;
    for (std::uint64_t entry : ids_where(office, "entry", "source", source)) {
      std::vector<std::string> lines;
      for (std::uint64_t line : ids_where(office, "ledger_line", "entry", ref(entry)))
        lines.push_back(account_code(office, office.cell_of("ledger_line", line, "account")) + " " +
                        words(office, "ledger_line", line, "amount"));
      out.push_back(lines);
    }
    return out;
  };
  auto change = [&](const boost::json::object& set) {
    auto answer = office.change(role, "municipal_claim", claim, set);
    EXPECT_TRUE(answer) << answer_text(answer);
  };

  change({{"state", "submitted"}});
  const std::string revenue = account_code(office, ref(office.shipped("ledger_account", "municipal.municipalities")));
  const std::string receivables = account_code(office, ref(office.shipped("ledger_account", "receivables")));
  ASSERT_EQ(entries(), (std::vector<std::vector<std::string>>{{receivables + " 37.04", revenue + " -37.04"}}));

  const std::uint64_t other = made("ledger_account", {{"code", "1310"}, {"name", "Vorderingen op gemeenten"},
                                                      {"type", "balance"}, {"side", "debit"}});
  auto moved = office.change("owner", "settings", office.rows("settings").front().id, {{"receivables_account", other}});
  ASSERT_TRUE(moved) << answer_text(moved);
  // Approved in full: nothing more is due, so nothing is booked.
  change({{"state", "approved"}});
  EXPECT_EQ(entries().size(), 1u);
  // Approved for less: only the difference, on the receivables account named now.
  change({{"state", "partly_approved"}, {"approved", "30.00"}});
  EXPECT_EQ(entries(), (std::vector<std::vector<std::string>>{{receivables + " 37.04", revenue + " -37.04"},
                                                               {"1310 -7.04", revenue + " 7.04"}}));
}

}  // namespace
}  // namespace tarnivel::municipal_claim_receivable_product_release_test
