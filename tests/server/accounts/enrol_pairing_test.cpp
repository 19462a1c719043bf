/*
 * Tests the pairing codes that let a first administrator enrol, from making a code to printing it
 * at server start. The fixture opens a freshly laid out installation, and its tests create
 * pairings there, then read or change the rows directly to reach states such as expired, spent or
 * sealed under another key. Row ids are written as plain 1 and 2, which holds because the table
 * starts empty for each test. The last test needs no server: it works on environment variables and
 * puts them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include "quiet_regex.h"

#include "server/accounts/enrol_pairing.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::enrol_pairing_test {
namespace {

using namespace startup_test;

class EnrolPairing : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_test_dir("pairing");
    lay_out_installed(dir_);
    state_ = open_installed(dir_);
    ASSERT_TRUE(state_);
  }

  // Begins a new read transaction on each call, so a list taken after change_cells shows the
  // changed cell.
  std::vector<OpenPairing> open_pairings() {
    ReadTransaction reader = begin_read(*state_->server, TransactionContext{});
    return find_open_pairings(*state_, reader);
  }

  std::string dir_;
  std::shared_ptr<ServerTables> state_;
};

TEST_F(EnrolPairing, CodesAreSealedAndListedWhileOpen) {
  auto first = create_enrol_pairing(*state_);
  auto second = create_enrol_pairing(*state_);
  ASSERT_TRUE(first && second);
  // Twenty characters are allowed, in two groups of four joined by a dash, as in 7JQC-2MXW.
  const std::regex form("[23456789CFGHJMPQRVWX]{4}-[23456789CFGHJMPQRVWX]{4}");
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  EXPECT_NE(*first, *second);

  auto open = open_pairings();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].purpose, "enrol");
  // The listing gives codes in normal form while creation returns the form shown to people, so the
  // expected side is normalised first.
  EXPECT_EQ(open[0].code, normalise_code(*first));
  EXPECT_EQ(open[1].code, normalise_code(*second));

  // The stored cell is the sealed normal form; two seals of codes never repeat.
  ReadTransaction reader = begin_read(*state_->server, TransactionContext{});
  std::optional<FoundTable> pairing = reader.table_by_name("pairing");
  ASSERT_TRUE(pairing);
  const std::size_t code_at = *visible_column_position(pairing->table, "code");
  auto row = reader.read_row(pairing->number, open[0].id);
  ASSERT_TRUE(row);
  const auto* sealed = row->values[code_at].get_if<Value::Secret>();
  ASSERT_NE(sealed, nullptr);
  auto clear = unseal(state_->key, sealed->sealed);
  ASSERT_TRUE(clear);
  EXPECT_EQ(std::string(clear->begin(), clear->end()), normalise_code(*first));
  // Unsealing alone would also pass if the plain code lay beside the sealed bytes; this search
  // rules that out.
  EXPECT_EQ(sealed->sealed.find(normalise_code(*first)), std::string::npos);
}

TEST_F(EnrolPairing, OpenUntilTheMicrosecondItExpires) {
  ASSERT_TRUE(create_enrol_pairing(*state_));
  ReadTransaction reader = begin_read(*state_->server, TransactionContext{});
  std::optional<FoundTable> pairing = reader.table_by_name("pairing");
  ASSERT_TRUE(pairing);
  auto row = reader.read_row(pairing->number, 1);
  ASSERT_TRUE(row);
  const std::int64_t expires =
      row->values[*visible_column_position(pairing->table, "expires")].get<Value::Timestamp>().micros;
  // The expiry is inclusive: at exactly expires the pairing is still open, one microsecond later
  // it is not.
  EXPECT_TRUE(open_pairing_by_id(reader, pairing->number, pairing->table, expires, state_->key, 1));
  EXPECT_FALSE(open_pairing_by_id(reader, pairing->number, pairing->table, expires + 1, state_->key, 1));
  // Just one pairing was made, so id 2 has no row.
  EXPECT_FALSE(open_pairing_by_id(reader, pairing->number, pairing->table, expires, state_->key, 2));
  SealingKey other = state_->key;
  // One flipped bit in a copy of the key is enough: row and time are the ones accepted above, so
  // the refusal comes from the key alone.
  other[0] ^= 1;
  EXPECT_FALSE(open_pairing_by_id(reader, pairing->number, pairing->table, expires, other, 1));
}

TEST_F(EnrolPairing, OnlyOpenStatesAreListed) {
  for (const char* state : {"paired", "spent", "void"}) {
    ASSERT_TRUE(create_enrol_pairing(*state_));
    // Pairings from earlier passes have already left the open state, so the last one listed is the
    // one just made.
    const std::uint64_t id = open_pairings().back().id;
    ReadTransaction reader = begin_read(*state_->server, TransactionContext{});
    const Table table = reader.table_by_name("pairing")->table;
    const std::size_t at = *visible_column_position(table, "state");
    // An enum cell holds the position of its value in the column's list, so the state's name is
    // first turned into that index.
    std::uint16_t index = 0;
    while (table.columns[at].values[index] != state) ++index;
    change_cells(*state_->server, "pairing", id, {{"state", Value::Enum{index}}});
    EXPECT_TRUE(open_pairings().empty()) << state;
  }
}

TEST_F(EnrolPairing, StartMakesACodeOnlyWhenNeeded) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ensure_enrolment_code(*state_));
  const std::string first = testing::internal::GetCapturedStdout();
  // Finding the prefix at position 0 means the output starts with it; the code that follows
  // differs from run to run.
  EXPECT_EQ(first.rfind("Pairing code for the administrator: ", 0), 0u) << first;

  // The first code is still open, so a second start prints nothing and adds no pairing.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ensure_enrolment_code(*state_));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(open_pairings().size(), 1u);

  // An administrator who is not active does not count; an active one does.
  add_account(*state_->server, "off@example.nl", true, false);
  // Expiring pairing 1 takes away the open code, leaving the inactive administrator as the one
  // thing that could keep the start silent.
  change_cells(*state_->server, "pairing", 1, {{"expires", Value::Timestamp{0}}});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ensure_enrolment_code(*state_));
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  add_account(*state_->server, "on@example.nl", true, true);
  // Pairing 2 is the code made just above. With it expired, silence can come only from the active
  // administrator.
  change_cells(*state_->server, "pairing", 2, {{"expires", Value::Timestamp{0}}});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ensure_enrolment_code(*state_));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(EnrolPairingHost, TheAddressNamesTheHostInLowerCase) {
  struct Kept {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Kept> kept;
  // The environment belongs to the whole process, so the old values are copied out before setenv
  // can replace them; nullopt records a variable that was not set, which differs from an empty
  // one.
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(name);
    kept.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  ::setenv("COMPUTERNAME", "BOEKHOUD-PC", 1);
  EXPECT_EQ(host_name(4730), "https://boekhoud-pc:4730");
  EXPECT_EQ(pairing_code_lines(4730, "7JQC-2MXW"),
            "Pairing code for the administrator: 7JQC-2MXW\n"
            "  at https://boekhoud-pc:4730, good for ten minutes and three attempts.\n");
  ::setenv("COMPUTERNAME", "bad\xff", 1);
  ::setenv("HOSTNAME", "Second", 1);
  // A COMPUTERNAME holding the byte 0xff is passed over and HOSTNAME is used instead, also in
  // lower case.
  EXPECT_EQ(host_name(1), "https://second:1");
  for (const Kept& k : kept) {
    if (k.value) ::setenv(k.name, k.value->c_str(), 1);
    else ::unsetenv(k.name);
  }
}

}  // namespace
}  // namespace tarnivel
