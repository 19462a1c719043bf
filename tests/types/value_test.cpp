#include <gtest/gtest.h>

#include "types/value.h"

namespace tarnivel::value_test {
namespace {

TEST(Value, TagsFollowTheVariantOrder) {
  EXPECT_EQ(Value(Value::Null{}).tag(), Value::Tag::Null);
  EXPECT_EQ(Value(Value::AnyReference{1, 2}).v.index(), 30u);
  EXPECT_STREQ(value_variant_name(Value::Tag::Address), "Address");
  EXPECT_STREQ(value_variant_name(Value::Tag::AnyReference), "AnyReference");
}

TEST(Value, Equality) {
  struct Case { Value a, b; bool equal; };
  Address with_empty{"Dorpsstraat", "1", std::string(), "1234 AB", "Utrecht", "NL"};
  Address without = with_empty;
  without.addition.reset();
  Case cases[] = {
      {Value::Null{}, Value::Null{}, true},
      {Value::Null{}, Value::Text{""}, false},
      {Value::Text{"abc"}, Value::Text{"ABC"}, false},
      {Value::Text{"5"}, Value::Code{"5"}, false},
      {Value::Amount{1250}, Value::Amount{1250}, true},
      {Value::Amount{1250}, Value::Price{125000000000}, false},
      {Value::Money{1250, "EUR"}, Value::Money{1250, "USD"}, false},
      {Value::AddressCell{with_empty}, Value::AddressCell{without}, false},
      {Value::Validity{20454, std::nullopt}, Value::Validity{20454, 20818}, false},
      {Value::Recurrence{{1, TimeUnit::Week, 1, std::nullopt}},
       Value::Recurrence{{1, TimeUnit::Week, 3, std::nullopt}}, false},
      {Value::SerialNumber{"F", 1, 4}, Value::SerialNumber{"F", 1, 3}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(are_values_equal(c.a, c.b), c.equal);
}

TEST(Value, CloneSharesNothing) {
  Value a = Value::Text{"hello"};
  Value b = clone_value(a);
  EXPECT_TRUE(are_values_equal(a, b));
  std::get<Value::Text>(b.v).text[0] = 'j';
  EXPECT_EQ(a.get<Value::Text>().text, "hello");
}

}  // namespace
}  // namespace tarnivel
