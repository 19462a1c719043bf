/*
 * Checks the bytes encode_index_key produces for lists of cells, and that comparing two keys as
 * plain strings gives the same answer as comparing the cells. Literal cases pin the layout in hex.
 * The property tests then draw random cells from a Domain, encode them, and hold the sign of the
 * key comparison against the Domain's own compare, which works on the fields of the values. The
 * last test goes the other way and reads fixed-width cells back with take_index_key_cell. Random
 * draws share one generator per test, seeded with a constant, so a failing round repeats on the
 * next run.
 */
#include "types/index_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "types/hex.h"
#include "types/search_text.h"

namespace tarnivel::index_key_test {
namespace {

std::string key_hex(const std::vector<Value>& cells) { return to_hex(encode_index_key(cells)); }
std::string key_hex(const Value& cell) { return key_hex(std::vector<Value>{cell}); }
// The key text of an ASCII text that holds no byte 00, in hex.
std::string text_hex(std::string_view folded) { return to_hex(folded) + "0000"; }

// A key cell opens with 00 for Null or 01 for a value, and the payload follows. These literals fix
// the stored form itself, which the order tests below cannot do: they would still pass if the
// layout changed but kept its order.
TEST(IndexKeyBytes, EveryVariantsLayout) {
  // The fields are given as street, number, addition, postcode, city, country, but the key writes
  // country, postcode, city, street, number, addition. An absent addition still takes up its place
  // as the bare terminator 0000.
  Address address{"Dorpsstraat", "1", std::nullopt, "1234 AB", "Utrecht", "NL"};
  Address with_addition = address;
  with_addition.addition = "bis";
  struct Case {
    Value cell;
    // May hold spaces to set groups of digits apart; the loop removes them before comparing.
    std::string hex;
  };
  // Signed numbers are big-endian with the top bit flipped, so that negatives sort first: -1
  // becomes 7f ff.. and 0 becomes 80 00... The Period year 2026 is 07ea, so it is written 87ea,
  // followed by the number 03. Unsigned fields stay as they are: Time 34200 is 00008598. Texts are
  // folded and closed by 0000, and a 00 inside one becomes 00ff, so "a", 00, "B" gives 61 00ff 62
  // 0000. Password and Secret write nothing after the 01, so their contents do not reach the key.
  const Case cases[] = {
      {Value::Null{}, "00"},
      {Value::Text{"ab"}, "0161620000"},
      {Value::Text{"abc"}, "016162630000"},
      {Value::Text{std::string("a\0B", 3)}, "016100ff620000"},
      {Value::Text{""}, "010000"},
      {Value::Code{"X"}, "01780000"},
      {Value::Checked{"NL91"}, "016e6c39310000"},
      {Value::TimeZone{"UTC"}, "017574630000"},
      {Value::Integer{0}, "018000000000000000"},
      {Value::Integer{-1}, "017fffffffffffffff"},
      {Value::Integer{std::numeric_limits<std::int64_t>::min()}, "010000000000000000"},
      {Value::Duration{60}, "01800000000000003c"},
      {Value::Distance{-5}, "017ffffffffffffffb"},
      {Value::Timestamp{1}, "018000000000000001"},
      {Value::Boolean{false}, "0100"},
      {Value::Boolean{true}, "0101"},
      {Value::Amount{1}, "0180000000000000000000000000000001"},
      {Value::Amount{-1}, "017fffffffffffffffffffffffffffffff"},
      {Value::Price{std::numeric_limits<i128>::max()}, "01ffffffffffffffffffffffffffffffff"},
      {Value::Quantity{std::numeric_limits<i128>::min()}, "0100000000000000000000000000000000"},
      {Value::Percentage{210000}, "01800000000000000000000000000334 50"},
      {Value::Temperature{-2050}, "017ffffffffffffffffffffffffffff7fe"},
      {Value::Money{1250, "EUR"}, "01" + text_hex("eur") + "800000000000000000000000000004e2"},
      {Value::Date{0}, "0180000000"},
      {Value::Date{-1}, "017fffffff"},
      {Value::Period{2026, 3}, "0187ea03"},
      {Value::Period{-1, 12}, "017fff0c"},
      {Value::Time{34200}, "0100008598"},
      {Value::Span{{2, TimeUnit::Month}}, "01020002"},
      {Value::SerialNumber{"F-", 7, 4}, "01" + text_hex("f-") + "0000000000000007"},
      {Value::AddressCell{address}, "01" + text_hex("nl") + text_hex("1234 ab") +
                                        text_hex("utrecht") + text_hex("dorpsstraat") +
                                        text_hex("1") + "0000"},
      {Value::AddressCell{with_addition}, "01" + text_hex("nl") + text_hex("1234 ab") +
                                              text_hex("utrecht") + text_hex("dorpsstraat") +
                                              text_hex("1") + text_hex("bis")},
      {Value::SepaMandate{{"M-1", 5, MandateSequence::First}}, "01" + text_hex("m-1")},
      {Value::Validity{0, 1}, "0180000000" "00" "80000001"},
      {Value::Validity{0, std::nullopt}, "0180000000" "01"},
      {Value::Channel{ChannelPlatform::LinkedIn, "Acme"}, "0101" + text_hex("acme")},
      {Value::Recurrence{{1, TimeUnit::Week, 5, 0}}, "01" "01" "0001" "05" "80000000"},
      {Value::Recurrence{{1, TimeUnit::Week, 5, std::nullopt}}, "01" "01" "0001" "05" "ffffffff"},
      {Value::Password{"$argon2id$v=19$..."}, "01"},
      {Value::Secret{"sealed"}, "01"},
      {Value::Enum{2}, "010002"},
      {Value::Reference{258}, "010000000000000102"},
      {Value::AnyReference{3, 4}, "01" "00000003" "0000000000000004"},
  };
  for (const auto& c : cases) {
    std::string want = c.hex;
    std::erase(want, ' ');
    EXPECT_EQ(key_hex(c.cell), want) << value_variant_name(c.cell.tag());
  }
}

// Cells are joined without a separator: Null followed by true is 00 and then 0101.
TEST(IndexKeyBytes, ListsAndTexts) {
  EXPECT_EQ(key_hex({Value::Null{}, Value::Boolean{true}}), "000101");
  // An absent optional must encode exactly as a Null cell does, so both overloads yield
  // interchangeable keys.
  EXPECT_EQ(encode_index_key(std::vector<std::optional<Value>>{std::nullopt, Value::Boolean{true}}),
            encode_index_key(std::vector<Value>{Value::Null{}, Value::Boolean{true}}));
  // std::string compares its chars as unsigned bytes, so 017f.. is below 0180.. even where char is
  // signed.
  EXPECT_LT(encode_index_key(std::vector<Value>{Value::Integer{-1}}),
            encode_index_key(std::vector<Value>{Value::Integer{0}}));
  // The terminator decides here: after 01 61 62 the shorter text goes on with 00 and the longer
  // one with 63.
  EXPECT_LT(encode_index_key(std::vector<Value>{Value::Text{"ab"}}),
            encode_index_key(std::vector<Value>{Value::Text{"abc"}}));
  // Folded texts share their key.
  EXPECT_EQ(key_hex(Value::Text{"Straße"}), key_hex(Value::Text{"STRASSE"}));
  // The ß folds to two letters, so equal keys do not imply equal texts, nor even texts of equal
  // length.
  EXPECT_EQ(key_hex(Value::Text{"Straße"}), key_hex(Value::Text{"strasse"}));
  // Spelling out the folded result pins what the folding yields; comparing two keys with each
  // other would only show that they agree.
  EXPECT_EQ(key_hex(Value::Text{"Ærø"}), "01" + text_hex("aero"));
  EXPECT_EQ(key_hex(Value::Text{"Élan"}), key_hex(Value::Text{"elan"}));
  // A text holding a byte 00 sorts after the same text without it.
  EXPECT_GT(encode_index_key(std::vector<Value>{Value::Text{std::string("ab\0", 3)}}),
            encode_index_key(std::vector<Value>{Value::Text{"ab"}}));
  // Serial numbers that differ only in width share their key.
  EXPECT_EQ(key_hex(Value::SerialNumber{"F", 1, 4}), key_hex(Value::SerialNumber{"F", 1, 3}));
  // The key of leading cells is a prefix of the whole key.
  std::vector<Value> cells = {Value::Text{"x"}, Value::Date{5}, Value::Null{}, Value::Reference{9}};
  // The loop starts at n = 0, so the empty list takes part as well. compare looks at no more than
  // part.size() bytes of the whole key, which makes a result of 0 mean "is a prefix".
  std::string whole = encode_index_key(cells);
  for (std::size_t n = 0; n <= cells.size(); ++n) {
    std::string part = encode_index_key(std::span<const Value>(cells.data(), n));
    EXPECT_EQ(whole.compare(0, part.size(), part), 0) << n;
  }
  std::string appended;
  // encode_key_text writes only the folded text and its terminator. The leading 01 belongs to the
  // cell and is missing here.
  encode_key_text("Ab", appended);
  EXPECT_EQ(to_hex(appended), "61620000");
}

// ---- Property: key order is value order ----------------------------------------------

using Rng = std::mt19937_64;

// Three-way comparison built on operator< alone, so it serves numbers, bools, enums, strings and
// tuples alike. It returns exactly -1, 0 or 1, which lets results be compared with sign().
template <class T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A quarter of the draws are edge values, a quarter lie close to zero and the rest span the full
// width. Full-width draws alone would hardly ever give a tie or two neighbours around the sign
// change.
std::int64_t any_i64(Rng& rng) {
  switch (rng() % 4) {
    case 0: {
      static const std::int64_t edges[] = {std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max(), 0, -1, 1};
      return edges[rng() % 5];
    }
    // The remainder is 0 to 20, so the result runs from -10 to 10.
    case 1: return static_cast<std::int64_t>(rng() % 21) - 10;
    default: return static_cast<std::int64_t>(rng());
  }
}

i128 any_i128(Rng& rng) {
  switch (rng() % 4) {
    case 0: {
      static const i128 edges[] = {std::numeric_limits<i128>::min(), std::numeric_limits<i128>::max(),
                                   0, -1, 1};
      return edges[rng() % 5];
    }
    case 1: return static_cast<i128>(rng() % 21) - 10;
    default: {
      i128 v = static_cast<i128>((u128(rng()) << 64) | rng());
      // The signed shift keeps the sign and drops 0 to 119 low bits, leaving at least 9. Values of
      // many magnitudes occur this way, so the deciding byte can fall at different places in the
      // 16.
      return v >> (rng() % 120);
    }
  }
}

// The top edge is one below the maximum on purpose. The maximum 7fffffff encodes as ffffffff, the
// very bytes an open-ended Recurrence uses, so the two would tie in the key while their values
// differ.
std::int32_t any_i32(Rng& rng) {
  if (rng() % 4 == 0) {
    static const std::int32_t edges[] = {std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max() - 1, 0, -1, 1};
    return edges[rng() % 5];
  }
  // Half of the remaining draws lie between -4 and 4, the other half take the low 32 bits of a
  // full draw.
  return rng() % 2 ? static_cast<std::int32_t>(rng() % 9) - 4 : static_cast<std::int32_t>(rng());
}

// Short texts over an alphabet with case pairs, folded letters, multi-byte letters and the
// bytes 00 and 01, so that ties, prefixes and escapes all occur.
std::string any_text(Rng& rng) {
  static const char* pieces[] = {"a", "A", "b", "ss", "\xc3\x9f" /* ß */, "\xc3\xa9" /* é */, "e",
                                 "z", "" /* a byte 00, below */, "\x01", "\xe2\x82\xac" /* € */,
                                 " ", "0"};
  std::string s;
  // At most four pieces, so empty texts, equal texts and texts that begin with one another turn up
  // often.
  std::size_t n = rng() % 5;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t p = rng() % std::size(pieces);
    // Index 8 is the slot for the byte 00, which appending a C string could not add because it
    // ends there. Adding or moving a piece ahead of that slot means changing this number too.
    if (p == 8) s.push_back('\0');
    else s += pieces[p];
  }
  return s;
}

// Compares the folded texts byte by byte, so "A" and "a" tie. The folding is taken as given from
// fold_search_text; the literal cases above pin a few of its results in keys.
int cmp_text(const std::string& a, const std::string& b) {
  return cmp(fold_search_text(a), fold_search_text(b));
}

int cmp_optional_day(const std::optional<std::int32_t>& a, const std::optional<std::int32_t>& b) {
  if (a && b) return cmp(*a, *b);
  // Reached when at least one side is absent. A present day against an absent one compares false
  // with true and gives -1; two absent days give 0.
  return cmp(!a, !b);  // absent (open-ended) sorts last
}

// One kind of column: a generator and the order its keys must follow. compare may only be given
// cells of the variant that make returns, because it calls get<T> on both.
struct Domain {
  const char* name;
  std::function<Value(Rng&)> make;
  std::function<int(const Value&, const Value&)> compare;  // both not Null
};

// Wraps a comparison of two T into one of two Values. T has to be named by the caller, while F is
// deduced from the lambda.
template <class T, class F>
std::function<int(const Value&, const Value&)> by(F f) {
  return [f](const Value& a, const Value& b) { return f(a.get<T>(), b.get<T>()); };
}

// Each comparator lists the fields in the order in which the key writes them, so a change to the
// layout of a composite cell has to be repeated here. Password and Secret have no entry: their
// cells all encode to the single byte 01, which leaves no order to test.
std::vector<Domain> domains() {
  // Turns a function that picks one field into a comparator on that field, for variants ordered by
  // a single number.
  auto num = [](auto get) { return [get](const auto& a, const auto& b) { return cmp(get(a), get(b)); }; };
  return {
      {"Integer", [](Rng& r) { return Value(Value::Integer{any_i64(r)}); },
       by<Value::Integer>(num([](const auto& x) { return x.value; }))},
      {"Duration", [](Rng& r) { return Value(Value::Duration{any_i64(r)}); },
       by<Value::Duration>(num([](const auto& x) { return x.seconds; }))},
      {"Distance", [](Rng& r) { return Value(Value::Distance{any_i64(r)}); },
       by<Value::Distance>(num([](const auto& x) { return x.millimetres; }))},
      {"Timestamp", [](Rng& r) { return Value(Value::Timestamp{any_i64(r)}); },
       by<Value::Timestamp>(num([](const auto& x) { return x.micros; }))},
      {"Boolean", [](Rng& r) { return Value(Value::Boolean{r() % 2 == 0}); },
       by<Value::Boolean>(num([](const auto& x) { return x.value; }))},
      {"Amount", [](Rng& r) { return Value(Value::Amount{any_i128(r)}); },
       by<Value::Amount>(num([](const auto& x) { return x.units; }))},
      {"Price", [](Rng& r) { return Value(Value::Price{any_i128(r)}); },
       by<Value::Price>(num([](const auto& x) { return x.units; }))},
      {"Quantity", [](Rng& r) { return Value(Value::Quantity{any_i128(r)}); },
       by<Value::Quantity>(num([](const auto& x) { return x.units; }))},
      {"Percentage", [](Rng& r) { return Value(Value::Percentage{any_i128(r)}); },
       by<Value::Percentage>(num([](const auto& x) { return x.units; }))},
      {"Temperature", [](Rng& r) { return Value(Value::Temperature{any_i128(r)}); },
       by<Value::Temperature>(num([](const auto& x) { return x.units; }))},
      {"Money", [](Rng& r) { return Value(Value::Money{any_i128(r), r() % 2 ? "EUR" : (r() % 2 ? "eur" : "USD")}); },
       by<Value::Money>([](const auto& a, const auto& b) {
         // "EUR" and "eur" fold to the same text, so such a pair falls through to the amount. The
         // generator mixes both spellings to reach that case.
         int c = cmp_text(a.currency, b.currency);
         return c ? c : cmp(a.amount, b.amount);
       })},
      {"Date", [](Rng& r) { return Value(Value::Date{any_i32(r)}); },
       by<Value::Date>(num([](const auto& x) { return x.day; }))},
      {"Period",
       [](Rng& r) {
         // Two draws in three give a year from 2024 to 2028, so that equal years are common and
         // the number gets to decide. The rest cover the whole 16-bit range, negative years
         // included.
         auto year = static_cast<std::int16_t>(r() % 3 ? static_cast<int>(r() % 5) + 2024 : static_cast<int>(r()));
         return Value(Value::Period{year, static_cast<std::uint8_t>(r() % 2 ? r() % 13 : r())});
       },
       by<Value::Period>([](const auto& a, const auto& b) {
         return cmp(std::tuple(a.year, a.number), std::tuple(b.year, b.number));
       })},
      {"Time", [](Rng& r) { return Value(Value::Time{static_cast<std::uint32_t>(r() % 2 ? r() % 86400 : r())}); },
       by<Value::Time>(num([](const auto& x) { return x.seconds; }))},
      {"Span",
       [](Rng& r) {
         return Value(Value::Span{{static_cast<std::uint16_t>(r() % 2 ? r() % 4 : r()), static_cast<TimeUnit>(r() % 4)}});
       },
       by<Value::Span>([](const auto& a, const auto& b) {
         // The unit ranks above the count and nothing is converted: ten weeks (01 000a) sort
         // before one month (02 0001).
         return cmp(std::tuple(a.span.unit, a.span.every), std::tuple(b.span.unit, b.span.every));
       })},
      {"Text", [](Rng& r) { return Value(Value::Text{any_text(r)}); },
       by<Value::Text>([](const auto& a, const auto& b) { return cmp_text(a.text, b.text); })},
      {"Code", [](Rng& r) { return Value(Value::Code{any_text(r)}); },
       by<Value::Code>([](const auto& a, const auto& b) { return cmp_text(a.text, b.text); })},
      {"Checked", [](Rng& r) { return Value(Value::Checked{any_text(r)}); },
       by<Value::Checked>([](const auto& a, const auto& b) { return cmp_text(a.text, b.text); })},
      {"TimeZone", [](Rng& r) { return Value(Value::TimeZone{any_text(r)}); },
       by<Value::TimeZone>([](const auto& a, const auto& b) { return cmp_text(a.name, b.name); })},
      {"SerialNumber",
       [](Rng& r) {
         // The last member, the width, is random although the comparator leaves it out. Two
         // serials that differ only there must therefore produce identical keys.
         return Value(Value::SerialNumber{any_text(r), r() % 2 ? r() % 5 : r(), static_cast<std::uint8_t>(r() % 6)});
       },
       by<Value::SerialNumber>([](const auto& a, const auto& b) {
         int c = cmp_text(a.series, b.series);
         return c ? c : cmp(a.number, b.number);
       })},
      {"Address",
       [](Rng& r) {
         Address a{any_text(r), any_text(r), std::nullopt, any_text(r), any_text(r), any_text(r)};
         if (r() % 2) a.addition = any_text(r);
         return Value(Value::AddressCell{a});
       },
       by<Value::AddressCell>([](const auto& x, const auto& y) {
         const Address& a = x.address();
         const Address& b = y.address();
         // The first non-zero result in key order decides. An absent addition is compared as an
         // empty text, matching the bare terminator it gets in the key, so absent and empty tie.
         for (int c : {cmp_text(a.country, b.country), cmp_text(a.postcode, b.postcode),
                       cmp_text(a.city, b.city), cmp_text(a.street, b.street),
                       cmp_text(a.number, b.number),
                       cmp_text(a.addition.value_or(""), b.addition.value_or(""))})
           if (c) return c;
         return 0;
       })},
      {"SepaMandate",
       [](Rng& r) {
         // The day and the sequence vary freely, but only the reference counts in the comparison.
         // The test fails if either of them leaks into the key.
         return Value(Value::SepaMandate{{any_text(r), any_i32(r), static_cast<MandateSequence>(r() % 4)}});
       },
       by<Value::SepaMandate>([](const auto& a, const auto& b) { return cmp_text(a.mandate.reference, b.mandate.reference); })},
      {"Validity",
       [](Rng& r) {
         std::optional<std::int32_t> to;
         // The end is drawn independently of the start and may lie before it; the key order has to
         // hold for those pairs too.
         if (r() % 3) to = any_i32(r);
         return Value(Value::Validity{any_i32(r), to});
       },
       by<Value::Validity>([](const auto& a, const auto& b) {
         // The key puts a byte between the two days: 00 when an end follows, 01 when it is open.
         // That byte alone makes an open end sort last for the same start.
         int c = cmp(a.from, b.from);
         return c ? c : cmp_optional_day(a.to, b.to);
       })},
      {"Channel",
       [](Rng& r) { return Value(Value::Channel{static_cast<ChannelPlatform>(r() % 9), any_text(r)}); },
       by<Value::Channel>([](const auto& a, const auto& b) {
         int c = cmp(a.platform, b.platform);
         return c ? c : cmp_text(a.handle, b.handle);
       })},
      {"Recurrence",
       [](Rng& r) {
         RecurrenceData d{static_cast<std::uint16_t>(r() % 3), static_cast<TimeUnit>(r() % 4),
                          static_cast<std::uint8_t>(r() % 4), std::nullopt};
         if (r() % 3) d.until = any_i32(r);  // never the last day number, which an open end shares
         return Value(Value::Recurrence{d});
       },
       by<Value::Recurrence>([](const auto& x, const auto& y) {
         const auto& a = x.recurrence;
         const auto& b = y.recurrence;
         int c = cmp(std::tuple(a.unit, a.every, a.weekdays), std::tuple(b.unit, b.every, b.weekdays));
         // Unlike Validity, Recurrence has no flag byte for an open end. It writes ffffffff
         // instead, which sorts last only against days below the maximum.
         return c ? c : cmp_optional_day(a.until, b.until);
       })},
      {"Enum", [](Rng& r) { return Value(Value::Enum{static_cast<std::uint16_t>(r() % 2 ? r() % 4 : r())}); },
       by<Value::Enum>(num([](const auto& x) { return x.index; }))},
      {"Reference", [](Rng& r) { return Value(Value::Reference{r() % 2 ? r() % 4 : r()}); },
       by<Value::Reference>(num([](const auto& x) { return x.id; }))},
      {"AnyReference",
       [](Rng& r) { return Value(Value::AnyReference{static_cast<std::uint32_t>(r() % 2 ? r() % 3 : r()), r() % 2 ? r() % 3 : r()}); },
       by<Value::AnyReference>([](const auto& a, const auto& b) {
         // The table comes first, so references to one table stand together in key order, whatever
         // their ids.
         return cmp(std::tuple(a.table, a.id), std::tuple(b.table, b.id));
       })},
  };
}

// string::compare promises only the sign of its result, so it is reduced to -1, 0 or 1 before the
// equality check.
int sign(int c) { return (c > 0) - (c < 0); }

// Null sorts before every other cell of its column.
Value maybe_null(const Domain& d, Rng& rng) { return rng() % 8 == 0 ? Value(Value::Null{}) : d.make(rng); }
int compare_cells(const Domain& d, const Value& a, const Value& b) {
  // Null maps to false and a value to true, so Null is the lesser and two Nulls tie. This must
  // come before d.compare, which cannot take a Null.
  if (a.is_null() || b.is_null()) return cmp(!a.is_null(), !b.is_null());
  return d.compare(a, b);
}

TEST(IndexKeyOrder, KeyOrderIsValueOrder) {
  Rng rng(0x7a4e1d);
  const auto all = domains();
  for (const Domain& d : all) {
    SCOPED_TRACE(d.name);
    for (int round = 0; round < 1500; ++round) {
      Value a = maybe_null(d, rng);
      // One pair in ten is an exact copy, because two independent wide values would seldom be
      // equal.
      Value b = rng() % 10 == 0 ? a : maybe_null(d, rng);
      std::string ka = encode_index_key(std::vector<Value>{a});
      std::string kb = encode_index_key(std::vector<Value>{b});
      // Comparing signs tests both directions: equal cells need equal keys, and cells that differ
      // in order need keys that differ the same way.
      ASSERT_EQ(sign(ka.compare(kb)), compare_cells(d, a, b))
          << to_hex(ka) << " vs " << to_hex(kb);
    }
  }
}

// Two-cell keys compare as their cell lists do, lexicographically: each cell's encoding
// ends where it should, whatever follows it.
TEST(IndexKeyOrder, ListsCompareCellByCell) {
  Rng rng(0x51ed);
  const auto all = domains();
  for (int round = 0; round < 6000; ++round) {
    // Both rows take their first cell from one domain and their second from another, as rows of
    // the same two columns would. Keys of different column types are not compared.
    const Domain& first = all[rng() % all.size()];
    const Domain& second = all[rng() % all.size()];
    // A third of the pairs share their first cell, so the second one decides often enough to show
    // a first cell that ends in the wrong place.
    Value a1 = maybe_null(first, rng), b1 = rng() % 3 == 0 ? a1 : maybe_null(first, rng);
    Value a2 = maybe_null(second, rng), b2 = maybe_null(second, rng);
    int want = compare_cells(first, a1, b1);
    if (want == 0) want = compare_cells(second, a2, b2);
    std::string ka = encode_index_key(std::vector<Value>{a1, a2});
    std::string kb = encode_index_key(std::vector<Value>{b1, b2});
    ASSERT_EQ(sign(ka.compare(kb)), want)
        << first.name << "," << second.name << ": " << to_hex(ka) << " vs " << to_hex(kb);
  }
}

// The fixed-width cells read back from a key as they were written, one after another;
// a kind the reader does not take, or a key cut short, reads nothing and leaves the key.
TEST(IndexKeyCells, FixedWidthCellsReadBack) {
  using Kind = ColumnType::Kind;
  const i128 big = std::numeric_limits<i128>::max();
  // The kind is stated beside the value because the key bytes do not name their type: a marker and
  // eight bytes could be an Integer or a Reference. Values such as 513 (0201) and 0102030405060708
  // have differing bytes, so a wrong byte order cannot go unnoticed.
  const std::vector<std::pair<Value, Kind>> cells = {
      {Value::Period{2026, 3}, Kind::Period},     {Value::Period{-3, 12}, Kind::Period},
      {Value::Reference{0x0102030405060708}, Kind::Reference},
      {Value::Amount{-12345}, Kind::Amount},      {Value::Amount{big}, Kind::Amount},
      {Value::Amount{-big - 1}, Kind::Amount},    {Value::Price{7}, Kind::Price},
      {Value::Quantity{-7}, Kind::Quantity},      {Value::Percentage{21}, Kind::Percentage},
      {Value::Date{-1}, Kind::Date},              {Value::Date{20000}, Kind::Date},
      {Value::Integer{std::numeric_limits<std::int64_t>::min()}, Kind::Integer},
      {Value::Enum{513}, Kind::Enum},             {Value(), Kind::Amount},
  };
  std::vector<Value> values;
  for (const auto& [value, kind] : cells) values.push_back(value);
  // The extra text after the last cell shows that the reader stops at the end of a cell instead of
  // using up whatever is left.
  const std::string key = encode_index_key(values) + "tail";
  std::string_view rest = key;
  for (const auto& [value, kind] : cells) {
    // A successful read moves rest past the cell, so the kinds must be asked for in the order the
    // cells were written. rest is a view into key, which has to outlive it.
    auto read = take_index_key_cell(rest, kind);
    ASSERT_TRUE(read) << to_hex(rest);
    EXPECT_EQ(*read, value) << to_hex(key);
  }
  EXPECT_EQ(rest, "tail");

  const std::string text = encode_index_key(std::vector<Value>{Value::Text{"abc"}});
  std::string_view unread = text;
  EXPECT_FALSE(take_index_key_cell(unread, Kind::Text));
  // An Amount cell takes 17 bytes, the marker and 16 of number. Nine bytes keep the marker and
  // half of the number.
  const std::string cut = encode_index_key(std::vector<Value>{Value::Amount{5}}).substr(0, 9);
  unread = cut;
  EXPECT_FALSE(take_index_key_cell(unread, Kind::Amount));
  // The view must not have moved, not even past the valid marker, so a caller can still use the
  // key after a refusal.
  EXPECT_EQ(unread.size(), cut.size());
}

}  // namespace
}  // namespace tarnivel
