// The address a relation is visited at: its visit address, else its first address.
// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include <gtest/gtest.h>

#include "logic/core/small_administration.h"
#include "logic/transport/transport_addresses.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::transport_addresses_test {
namespace {

using namespace transport_test;

TEST(RelationAddress, TheVisitAddressElseTheFirst) {
  Depot depot;
  const Value postal = place("Postbus", "7", "3000 AA", "Rotterdam", "NL");
  const Value visit = place("Kade", "2", "3011 BB", "Rotterdam", "NL");
  const auto add = [&](std::uint64_t relation, std::string_view kind, Value address) {
    depot.insert("address", {{"relation", ref(relation)}, {"kind", depot.choice("address", "kind", kind)},
                             {"address", std::move(address)}});
  };
  const std::uint64_t visited = depot.relation_at("Rederij", postal, "postal");
  add(visited, "invoice", place("Factuurweg", "1", "3000 AB", "Rotterdam", "NL"));
  add(visited, "visit", visit);
  const std::uint64_t postal_only = depot.relation_at("Stichting", postal, "postal");
  add(postal_only, "delivery", visit);
  const std::uint64_t blank = depot.relation("Leeg");
  add(blank, "visit", Value{});
  const std::uint64_t none = depot.relation("Zonder adres");

  const ReadTransaction read = begin_read(*depot.engine, system_context());
  EXPECT_EQ(relation_address(read, visited), visit);
  EXPECT_EQ(relation_address(read, postal_only), postal);
  ASSERT_TRUE(relation_address(read, blank));  // a row without an address still counts
  EXPECT_TRUE(relation_address(read, blank)->is_null());
  EXPECT_FALSE(relation_address(read, none));

  logic_test::SmallAdministration bare(R"({"address": {"columns": {"relation": {"type": "Integer"},
      "address": {"type": "Address"}}}})");
  EXPECT_FALSE(relation_address(bare.read(), 1));
}

}  // namespace
}  // namespace tarnivel
