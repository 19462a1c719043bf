#include "logic/common/ticket_codes.h"

#include <gtest/gtest.h>

namespace tarnivel::ticket_codes_test {
namespace {

TEST(TicketCodes, PrefixSerialAndCheckDigit) {
  struct Case {
    std::uint8_t prefix;
    std::uint64_t serial;
    const char* code;
  };
  const Case cases[] = {
      {21, 12345, "2100000123452"},
      {22, 0, "2200000000002"},
      {23, 9'999'999'999, "2399999999999"},
      {21, 10'000'012'345, "2100000123452"},  // only the last ten digits
      {5, 1, "0500000000012"},
      {200, 7, "20000000000073"},              // a prefix from 100 on keeps its digits
      {21, 18'446'744'073'709'551'615ull, "2137095516159"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_ticket_code(c.prefix, c.serial), Value(Value::Checked{c.code}));
}

}  // namespace
}  // namespace tarnivel
