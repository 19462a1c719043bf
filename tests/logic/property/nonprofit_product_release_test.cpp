// A public-benefit institution on the release the product ships: gifts booked on the
// shipped donations account come out in the figures it publishes for the year, every
// part named in the administration's language.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "logic/property/shipped_property.h"

namespace tarnivel::nonprofit_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using namespace shipped_property;

// Follows the roles as well as the money: the owner fills in the settings, staff records the donor
// and the gifts, and the bookkeeper runs the report.
TEST(NonprofitInTheShippedRelease, TheAnbiPublicationShowsTheYearsGifts) {
  ShippedAdministration foundation;
  const std::uint64_t settings = foundation.rows("settings").at(0).id;
  auto named = foundation.change("owner", "settings", settings,
                                 {{"rsin", "123456789"}, {"email", "info@stichting.nl"}});
  ASSERT_TRUE(named) << answer_text(named);
  auto donor = foundation.insert("staff", "relation", {{"kind", "client"}, {"name", "Mulder"}});
  ASSERT_TRUE(donor) << answer_text(donor);
  // Given today, published for today's year.
  const std::string today = today_text(foundation);
  for (const char* amount : {"100.00", "250.00"}) {
    auto gift = foundation.insert("staff", "gift", {{"donor", id_of(donor)}, {"amount", amount},
                                                    {"date", today}});
    ASSERT_TRUE(gift) << answer_text(gift);
    // The gift was inserted without an entry; the reference was filled in by the booking.
    EXPECT_TRUE(foundation.cell_of("gift", id_of(gift), "entry").is<Value::Reference>());
  }

  // The year is sent as a number. A text would be ignored and the report would fall back to the
  // previous year, where these gifts are not found.
  auto published = foundation.report("bookkeeper", "anbi_publication", {{"year", std::stoi(today.substr(0, 4))}});
  ASSERT_TRUE(published) << answer_text(published);
  const std::vector<std::string> rows = report_rows(published);
  // Looks the code up through the shipped account's key, so the test does not depend on the number
  // the release gives it.
  const std::string donations =
      words(foundation, "ledger_account", foundation.shipped("ledger_account", "nonprofit.donations_and_gifts"), "code");
  // One flag per expected row, gathered over all rows, so their order is not checked here.
  bool rsin = false, email = false, gifts = false, total = false;
  for (const std::string& row : rows) {
    // A leftover "tables." prefix would mean a label that was printed as its key and not
    // translated.
    EXPECT_FALSE(row.starts_with("tables.")) << row;
    rsin = rsin || row.find("| 123456789 |") != std::string::npos;
    email = email || row.find("| info@stichting.nl |") != std::string::npos;
    // The space after the code keeps a longer code with the same beginning from matching. The
    // amount is 100.00 + 250.00 = 350.00.
    gifts = gifts || (row.find("| " + donations + " ") != std::string::npos && row.ends_with("| 350.00"));
    // The total row has null where others have a text. It equals the gifts, as nothing else was
    // booked on a result account.
    total = total || (row.find("| null |") != std::string::npos && row.ends_with("| 350.00"));
  }
  EXPECT_TRUE(rsin && email && gifts && total) << answer_text(published);
}

}  // namespace
}  // namespace tarnivel::nonprofit_product_release_test
