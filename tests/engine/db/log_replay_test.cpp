#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "engine/db/apply_transaction.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/db/log_finish_erase.h"
#include "engine/db/log_replay.h"
#include "engine/log/log_verify.h"
#include "engine/pages/page_store.h"
#include "engine/tables/row_fetch.h"
#include "engine/log/log_test_support.h"

namespace tarnivel::log_replay_test {
namespace {

using log_test::micros_2026;
using log_test::slurp;
using log_test::spit;

Catalogue item_catalogue() {
  Column name;
  name.name = "name";
  name.ty = {ColumnType::Kind::Text, {}};
  Column file;
  file.name = "file";
  file.ty = ColumnType::checked("Hash");
  Table t;
  t.name = "item";
  t.columns = {name, file};
  Catalogue c;
  c.version = {1, 0};
  c.tables = {t};
  return c;
}

Op put(std::uint64_t id, std::string name, std::optional<std::uint64_t> prev = std::nullopt, std::string file = "") {
  return Op::Put{0, id, prev, {Value(Value::Text{std::move(name)}), file.empty() ? Value() : Value(Value::Checked{file})}};
}

// A log written straight into memory (no flush per record), then to its files.
struct LogBuilder {
  explicit LogBuilder(std::string log_dir = "") : dir(std::move(log_dir)) {}
  std::string dir;
  ChainValue chain{};
  std::uint64_t tx = 0;
  std::map<std::string, std::string> files;
  std::vector<TxPosition> positions;  // index tx - 1

  TxPosition add(std::int64_t at, const std::vector<Op>& ops, std::uint64_t account = 1) {
    std::string body = serialize_body(ops);
    ++tx;
    chain = chain_hash(chain, account, 0, body);
    RecordHeader h;
    h.tx = tx;
    h.at = at;
    h.account = account;
    h.hash = to_hex(chain);
    auto [y, m] = month_of_micros(at);
    std::string name = segment_name(static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(m));
    std::string& seg = files[name];
    TxPosition p{tx, {static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(m), seg.size()}, chain};
    append_frame(seg, serialize_header(h), body);
    positions.push_back(p);
    return p;
  }
  void write() const {
    ASSERT_TRUE(make_directories(dir).has_value());
    for (auto& [name, bytes] : files) spit(join_path(dir, name + ".log"), bytes);
  }
};

// An engine directory with a page file, replayed the way the opener does it.
struct Engine {
  ScratchDir root;
  std::string log = root / "log";
  std::string pages = root / "pages";
  std::shared_ptr<PageStore> store;
  SharedCatalogue catalogue = std::make_shared<const Catalogue>();

  Engine() { open_pages(); }
  void open_pages() {
    store.reset();
    auto s = open_page_file(pages);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store = *s;
  }
  std::optional<TxPosition> page_position() const {
    std::uint64_t tx = store->current_meta().tx;
    if (tx == 0) return std::nullopt;
    PageSnapshot snap = begin_snapshot(store);
    return read_tx_position_at_snapshot(snap, tx);
  }
  // open_log, then the rest of the list.
  std::expected<LogState, OpenLogError> replay(std::size_t* left = nullptr) {
    ReplayList list;
    std::vector<std::string> erased_files;
    auto state = open_log(log, page_position(), list, store, catalogue, erased_files);
    if (left) *left = list.size();
    if (state) {
      if (auto r = finish_replay(list, store, log, catalogue, erased_files); !r)
        return std::unexpected(OpenLogError{OpenLogError::Kind::Failure, r.error()});
    }
    return state;
  }
  std::optional<Row> row(std::uint64_t id) const {
    PageSnapshot snap = begin_snapshot(store);
    return fetch_row_at_snapshot(snap, catalogue->tables, 0, id);
  }
  std::string text_of(std::uint64_t id) const {
    auto r = row(id);
    if (!r) return "<none>";
    const auto* t = r->values.at(0).get_if<Value::Text>();
    return t ? t->text : "<not text>";
  }
};

std::string mismatch(const std::string& m) { return "Mismatch: " + m; }
std::string failure(const std::string& m) { return "Failure: " + m; }
std::string outcome(const std::expected<LogState, OpenLogError>& r) {
  if (r) return "last tx " + std::to_string(r->last_tx);
  return (r.error().kind == OpenLogError::Kind::Mismatch ? "Mismatch: " : "Failure: ") + r.error().message;
}

TEST(LogReplayOpen, AnEmptyLogAndANewPageFile) {
  Engine e;
  std::size_t left = 99;
  auto state = e.replay(&left);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_TRUE(path_exists(e.log));
  EXPECT_TRUE(state->segments.empty());
  EXPECT_EQ(state->last_tx, 0u);
  EXPECT_EQ(state->last_chain, ChainValue{});
  EXPECT_TRUE(state->unapplied.empty());
  EXPECT_EQ(state->open_segment, nullptr);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(e.store->current_meta().tx, 0u);
}

TEST(LogReplayOpen, AppliesWhatThePageFileLacksAndNothingTwice) {
  Engine e;
  LogBuilder b{e.log};
  b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  b.add(micros_2026(3, 2), {put(1, "een"), put(2, "twee")});
  b.add(micros_2026(4, 1), {put(1, "één", 2), Op::Delete{0, 2, 2}});
  b.write();
  // Stray names are not segments of the log.
  spit(e.log + "/notes.log", "not records");

  std::size_t left = 0;
  auto state = e.replay(&left);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(left, 3u);
  EXPECT_EQ(state->segments, (std::vector<std::string>{"2026-03", "2026-04"}));
  EXPECT_EQ(state->last_tx, 3u);
  EXPECT_EQ(state->last_chain, b.chain);
  EXPECT_TRUE(state->unapplied.empty());
  EXPECT_EQ(e.store->current_meta().tx, 3u);
  EXPECT_EQ(e.text_of(1), "één");
  EXPECT_EQ(e.row(1)->tx, 3u);
  EXPECT_FALSE(e.row(2).has_value());
  EXPECT_EQ(e.page_position(), b.positions[2]);

  // At the log's last transaction nothing is applied.
  auto again = e.replay(&left);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(again->last_tx, 3u);
  EXPECT_EQ(again->last_chain, b.chain);

  // The log grew while the page file stood still: only the new record is applied, and
  // the state appends after it.
  b.add(micros_2026(4, 2), {put(3, "drie")});
  b.write();
  again = e.replay(&left);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(e.text_of(3), "drie");
  RecordHeader h = log_test::make_header(5, micros_2026(4, 3));
  std::uint64_t april_size = slurp(e.log + "/2026-04.log").size();
  auto appended = append_transaction(*again, h, {put(4, "vier")});
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->position(), (LogPosition{2026, 4, april_size}));
  EXPECT_EQ(verify_log(e.log), false);  // notes.log holds no records
  ASSERT_TRUE(remove_file(e.log + "/notes.log").has_value());
  EXPECT_EQ(verify_log(e.log), true);
}

TEST(LogReplayOpen, CutsATornEndOfTheNewestSegment) {
  struct Case {
    std::string name;
    std::string tail;  // appended to the newest segment after two good records
  };
  std::string whole_but_broken;
  {
    RecordHeader h = log_test::make_header(3, micros_2026(4, 2));
    h.hash = std::string(64, '0');
    append_frame(whole_but_broken, serialize_header(h), "[]");
  }
  std::vector<Case> cases = {
      {"stray bytes", std::string("\x01\x02\x03\x04\x05", 5)},
      {"total beyond the end", std::string("\xff\x00\x00\x00\x04\x00\x00\x00{}", 10)},
      {"total below header length", std::string("\x03\x00\x00\x00\x04\x00\x00\x00", 8)},
      {"whole record off the chain", whole_but_broken},
  };
  for (const Case& c : cases) {
    Engine e;
    LogBuilder b{e.log};
    b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    b.add(micros_2026(4, 1), {put(1, "een")});
    b.write();
    std::string april = slurp(e.log + "/2026-04.log");
    spit(e.log + "/2026-04.log", april + c.tail);
    auto state = e.replay();
    ASSERT_TRUE(state.has_value()) << c.name << ": " << state.error().message;
    EXPECT_EQ(state->last_tx, 2u) << c.name;
    EXPECT_EQ(slurp(e.log + "/2026-04.log"), april) << c.name;
    EXPECT_EQ(verify_log(e.log), true) << c.name;
  }
  // A whole last record that repeats the last transaction, chained right.
  {
    Engine e;
    LogBuilder b{e.log};
    b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    ChainValue before = b.chain;
    b.add(micros_2026(3, 2), {});
    std::string march = b.files["2026-03"];
    b.chain = before;
    b.tx = 1;
    b.add(micros_2026(3, 2), {});
    b.write();
    auto state = e.replay();
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_EQ(state->last_tx, 2u);
    EXPECT_EQ(slurp(e.log + "/2026-03.log"), march);
  }
}

// Records that one flush had not reached yet may reach the disk in any part: a power
// cut can leave a sector of the first unwritten (zeros) and the one after it whole. Such
// a record is a torn end even with records after it, and nothing from it on was ever
// answered; a record damaged otherwise is not.
TEST(LogReplayOpen, ARecordWithAnUnwrittenSectorIsATornEndEvenWithRecordsAfterIt) {
  enum class Spoil { WholeSector, PartOfTheFirstSector, NotZeros };
  for (Spoil spoil : {Spoil::WholeSector, Spoil::PartOfTheFirstSector, Spoil::NotZeros}) {
    const bool zeros = spoil != Spoil::NotZeros;
    Engine e;
    LogBuilder b{e.log};
    b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    b.add(micros_2026(3, 2), {put(1, "een")});
    std::string flushed = b.files["2026-03"];
    TxPosition torn = b.add(micros_2026(3, 3), {put(2, std::string(3000, 'x'))});
    b.add(micros_2026(3, 4), {put(3, "drie")});
    std::string& march = b.files["2026-03"];
    // The record's bytes in one sector: a whole one inside it, or those of the sector it
    // begins in (the rest of that sector holds the record before, which was flushed).
    const std::uint64_t at = spoil == Spoil::PartOfTheFirstSector ? torn.position.offset
                                                                  : (torn.position.offset / 512 + 2) * 512;
    const std::uint64_t end = (at / 512 + 1) * 512;
    std::fill(march.begin() + static_cast<std::ptrdiff_t>(at), march.begin() + static_cast<std::ptrdiff_t>(end),
              zeros ? '\0' : 'y');
    b.write();
    auto state = e.replay();
    if (zeros) {
      ASSERT_TRUE(state.has_value()) << state.error().message;
      EXPECT_EQ(state->last_tx, 2u);
      EXPECT_EQ(slurp(e.log + "/2026-03.log"), flushed);
    } else {
      EXPECT_EQ(outcome(std::move(state)),
                failure("the log is damaged in 2026-03.log at byte " + std::to_string(torn.position.offset)));
    }
  }
}

TEST(LogReplayOpen, RefusesDamageThatIsNotATornEnd) {
  // A bad record followed by another one, in the newest segment.
  {
    Engine e;
    LogBuilder b{e.log};
    b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    TxPosition second = b.add(micros_2026(3, 2), {put(1, "een")});
    b.add(micros_2026(3, 3), {put(2, "twee")});
    std::string& march = b.files["2026-03"];
    march[march.find("een")] = 'E';
    b.write();
    std::string before = slurp(e.log + "/2026-03.log");
    EXPECT_EQ(outcome(e.replay()),
              failure("the log is damaged in 2026-03.log at byte " + std::to_string(second.position.offset)));
    EXPECT_EQ(slurp(e.log + "/2026-03.log"), before);
    EXPECT_EQ(e.store->current_meta().tx, 0u) << "nothing of the batch is committed";
  }
  // A bad record at the very end of a segment that is not the newest.
  struct Case {
    std::string name;
    std::string tail;
  };
  for (Case c : std::vector<Case>{{"torn", std::string("\x01\x02\x03", 3)}, {"unreadable", ""}}) {
    Engine e;
    LogBuilder b{e.log};
    b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    TxPosition last = b.add(micros_2026(3, 2), {put(1, "een")});
    b.add(micros_2026(4, 1), {});
    std::string& march = b.files["2026-03"];
    std::uint64_t at = march.size();
    if (c.tail.empty()) {
      march[march.size() - 3] = 'x';  // the last record's body no longer reads
      at = last.position.offset;
    } else {
      march += c.tail;
    }
    b.write();
    std::string before = slurp(e.log + "/2026-03.log");
    EXPECT_EQ(outcome(e.replay()), failure("the log is damaged in 2026-03.log at byte " + std::to_string(at)))
        << c.name;
    EXPECT_EQ(slurp(e.log + "/2026-03.log"), before) << c.name;
  }
  // A gap in the transaction numbers.
  {
    Engine e;
    LogBuilder b{e.log};
    b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    b.tx = 2;
    TxPosition gap = b.add(micros_2026(3, 2), {});
    b.add(micros_2026(3, 3), {});
    b.write();
    EXPECT_EQ(outcome(e.replay()),
              failure("the log is damaged in 2026-03.log at byte " + std::to_string(gap.position.offset)));
  }
}

TEST(LogReplayOpen, FindsOutAPageFileThatIsNotThisLogs) {
  Engine e;
  LogBuilder b{e.log};
  b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  b.add(micros_2026(3, 2), {put(1, "een")});
  b.add(micros_2026(3, 3), {put(2, "twee")});
  b.write();
  ASSERT_TRUE(e.replay().has_value());

  // The same page file against other logs.
  auto against = [&](LogBuilder& other) {
    ScratchDir elsewhere;
    other.dir = elsewhere / "log";
    other.write();
    ReplayList list;
    SharedCatalogue cat = e.catalogue;
    std::vector<std::string> erased_files;
    return outcome(open_log(other.dir, e.page_position(), list, e.store, cat, erased_files));
  };
  LogBuilder only_april;
  only_april.add(micros_2026(4, 1), {});
  EXPECT_EQ(against(only_april), mismatch("no segment 2026-03"));

  LogBuilder shorter;  // another transaction at the page file's position
  shorter.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  shorter.add(micros_2026(3, 2), {put(1, "een")});
  shorter.add(micros_2026(3, 3), {put(2, "twee")});
  shorter.files["2026-03"] = shorter.files["2026-03"].substr(0, b.positions[2].position.offset);
  EXPECT_EQ(against(shorter),
            mismatch("transaction 3 is not at byte " + std::to_string(b.positions[2].position.offset) + " of 2026-03.log"));

  LogBuilder other_account;  // the right transaction with another chain value
  other_account.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  other_account.add(micros_2026(3, 2), {put(1, "een")}, 2);
  other_account.add(micros_2026(3, 3), {put(2, "twee")});
  ASSERT_EQ(other_account.positions[2].position, b.positions[2].position);
  EXPECT_EQ(against(other_account),
            mismatch("transaction 3 is not at byte " + std::to_string(b.positions[2].position.offset) + " of 2026-03.log"));

  LogBuilder longer_first;  // the position falls inside a record
  longer_first.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  longer_first.add(micros_2026(3, 2), {put(1, "een, twee en drie")});
  longer_first.add(micros_2026(3, 3), {put(2, "twee")});
  EXPECT_EQ(against(longer_first).rfind("Mismatch: transaction 3 is not at byte", 0), 0u);
}

TEST(LogReplayOpen, CommitsOncePerThousandTransactions) {
  Engine e;
  LogBuilder b{e.log};
  b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  for (std::uint64_t i = 2; i <= 2500; ++i) b.add(micros_2026(3, 2) + static_cast<std::int64_t>(i), {put(i, "r")});
  b.write();
  ReplayList list;
  std::vector<std::string> erased_files;
  auto state = open_log(e.log, std::nullopt, list, e.store, e.catalogue, erased_files);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->last_tx, 2500u);
  EXPECT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front().header.tx, 2001u);
  EXPECT_EQ(e.store->current_meta().tx, 2000u);
  EXPECT_EQ(e.catalogue->tables.size(), 1u) << "the shared catalogue follows the batches";
  ASSERT_TRUE(apply_replay_batch(list, e.store, e.log, e.catalogue, erased_files).has_value());
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(e.store->current_meta().tx, 2500u);
  EXPECT_EQ(e.text_of(2500), "r");
}

// An erasure as the commit logs it: the rewritten bodies' digests in Zeroed operations.
struct Erasure {
  std::vector<Op> ops;
  std::vector<std::pair<TxPosition, std::string>> rewrites;  // position, new body
};
Erasure erase_rows(const LogBuilder& b, const std::string& log_dir, std::vector<RowRef> rows,
                   std::vector<std::uint64_t> versions, std::vector<std::string> files = {}) {
  Erasure out;
  for (const RowRef& r : rows) out.ops.push_back(Op::Erase{r.table, r.id, std::nullopt, std::nullopt, files});
  for (std::uint64_t v : versions) {
    auto rec = read_record(log_dir, b.positions[v - 1].position);
    EXPECT_TRUE(rec.has_value());
    auto z = zero_body(rec->body, rows);
    EXPECT_TRUE(z.has_value() && z->has_value());
    out.ops.push_back(Op::Zeroed{v, to_hex(sha256(**z))});
    out.rewrites.push_back({b.positions[v - 1], **z});
  }
  return out;
}

TEST(LogReplayErase, FinishesAnErasureTheCrashInterrupted) {
  Engine e;
  LogBuilder b{e.log};
  std::string hash_a = to_hex(sha256("a")), hash_b = to_hex(sha256("b"));
  b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  b.add(micros_2026(3, 2), {put(1, "geheim", std::nullopt, hash_a), put(2, "blijft", std::nullopt, hash_b)});
  b.write();
  ASSERT_TRUE(make_directories(e.root / "attachments").has_value());
  spit(e.root / ("attachments/" + hash_a), "a");
  spit(e.root / ("attachments/" + hash_b), "b");
  ASSERT_TRUE(e.replay().has_value());

  // The erasing transaction reached the log; its overwrite of record 2 did not.
  Erasure er = erase_rows(b, e.log, {{0, 1}}, {2}, {hash_a, hash_b});
  b.add(micros_2026(3, 3), er.ops);
  b.write();
  std::string rewritten = er.rewrites[0].second;

  ASSERT_TRUE(e.replay().has_value());
  auto rec = read_record(e.log, b.positions[1].position);
  EXPECT_EQ(rec->body, rewritten);
  EXPECT_EQ(verify_log(e.log), true);
  // The file only the erased row named is gone; the other row's file stays.
  EXPECT_FALSE(path_exists(e.root / ("attachments/" + hash_a)));
  EXPECT_TRUE(path_exists(e.root / ("attachments/" + hash_b)));

  // A page file rebuilt from the whole log takes the zeroed record through the
  // exception and leaves the erased row out.
  ASSERT_TRUE(remove_file(e.pages).has_value());
  e.catalogue = std::make_shared<const Catalogue>();
  e.open_pages();
  auto state = e.replay();
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->last_tx, 3u);
  EXPECT_EQ(e.row(1), std::nullopt);
  EXPECT_EQ(e.text_of(2), "blijft");
}

// A file that an erasure named is deleted at the end of a rebuild only when the whole
// log's final state names it nowhere: the same bytes uploaded again for a later row, in
// the erasure's batch or a thousand transactions on, stay.
TEST(LogReplayErase, ErasedFilesAreDeletedOnlyWhenTheFinalStateNamesThemNowhere) {
  const std::string hash_a = to_hex(sha256("a"));
  struct Case {
    const char* what;
    bool named_by_another_row;     // a row that keeps naming the file
    std::size_t filler;            // transactions between the erasure and the upload again
    bool uploaded_again;
    bool erased_again;             // the row of the second upload erased at the end
    bool kept;
  };
  const Case cases[] = {
      {"never named again", false, 5, false, false, false},
      {"uploaded again in the erasure's batch", false, 5, true, false, true},
      {"uploaded again a batch later", false, 1200, true, false, true},
      {"uploaded again a batch later, then erased again", false, 1200, true, true, false},
      {"named by another row all along", true, 1200, false, false, true},
  };
  for (const Case& c : cases) {
    Engine e;
    LogBuilder b{e.log};
    std::int64_t at = micros_2026(3, 1);
    b.add(at, {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
    b.add(++at, {put(1, "erased", std::nullopt, hash_a)});
    if (c.named_by_another_row) b.add(++at, {put(2, "keeps it", std::nullopt, hash_a)});
    b.add(++at, {Op::Erase{0, 1, std::nullopt, std::nullopt, {hash_a}}});
    for (std::size_t i = 0; i < c.filler; ++i) b.add(++at, {put(100 + i, "r")});
    if (c.uploaded_again) b.add(++at, {put(3, "again", std::nullopt, hash_a)});
    if (c.erased_again) b.add(++at, {Op::Erase{0, 3, std::nullopt, std::nullopt, {hash_a}}});
    b.write();
    ASSERT_TRUE(make_directories(e.root / "attachments").has_value());
    spit(e.root / ("attachments/" + hash_a), "a");

    auto state = e.replay();
    ASSERT_TRUE(state.has_value()) << c.what << ": " << state.error().message;
    EXPECT_EQ(path_exists(e.root / ("attachments/" + hash_a)), c.kept) << c.what;
  }
}

// A replay that fails after a committed batch deletes nothing: the transactions it did
// not reach may name the erased file again.
TEST(LogReplayErase, AFailedReplayDeletesNoErasedFile) {
  Engine e;
  LogBuilder b{e.log};
  const std::string hash_a = to_hex(sha256("a"));
  std::int64_t at = micros_2026(3, 1);
  b.add(at, {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  b.add(++at, {put(1, "erased", std::nullopt, hash_a)});
  b.add(++at, {Op::Erase{0, 1, std::nullopt, std::nullopt, {hash_a}}});
  for (std::uint64_t i = 0; i < 1100; ++i) b.add(++at, {put(100 + i, "r")});
  b.add(micros_2026(4, 1), {put(3, "again", std::nullopt, hash_a)});
  // A byte of a March record past the first batch changed: the chain breaks there.
  const LogPosition damaged = b.positions[1050].position;
  b.files["2026-03"][damaged.offset + 20] ^= 0x01;
  b.write();
  ASSERT_TRUE(make_directories(e.root / "attachments").has_value());
  spit(e.root / ("attachments/" + hash_a), "a");

  auto state = e.replay();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(e.store->current_meta().tx, 1000u) << "the first batch was committed";
  EXPECT_TRUE(path_exists(e.root / ("attachments/" + hash_a)));
}

TEST(LogReplayErase, ReplaysATransactionZeroedByTwoErasures) {
  Engine e;
  LogBuilder b{e.log};
  b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  b.add(micros_2026(3, 2), {put(1, "een"), put(2, "twee"), put(3, "drie")});
  b.write();
  // The first erasure is finished; the second is logged and then the process stops.
  Erasure first = erase_rows(b, e.log, {{0, 1}}, {2});
  b.add(micros_2026(3, 3), first.ops);
  b.write();
  const LogPosition& at = b.positions[1].position;
  auto rec = read_record(e.log, at);
  ASSERT_TRUE(overwrite_in_segment(e.log, at.year, at.month, rec->body_offset, first.rewrites[0].second).has_value());
  Erasure second = erase_rows(b, e.log, {{0, 2}}, {2});
  b.add(micros_2026(3, 4), second.ops);
  // Build the file from what is on disk now, plus the second erasure's record.
  std::string march = slurp(e.log + "/2026-03.log");
  Frame last = read_frame(b.files["2026-03"], b.positions[3].position.offset);
  std::string last_record(b.files["2026-03"].substr(b.positions[3].position.offset));
  spit(e.log + "/2026-03.log", march + last_record);
  ASSERT_EQ(last.status, FrameStatus::Whole);

  // The record still holds the first erasure's body: both digests are accepted, and
  // the replay finishes the second erasure.
  EXPECT_EQ(verify_log(e.log), true);
  auto state = e.replay();
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->last_tx, 4u);
  EXPECT_EQ(read_record(e.log, at)->body, second.rewrites[0].second);
  EXPECT_EQ(verify_log(e.log), true);
  EXPECT_EQ(e.text_of(3), "drie");

  // Rebuilding the page file from the whole log passes the first erasure, whose body
  // was rewritten again by the second.
  ASSERT_TRUE(remove_file(e.pages).has_value());
  e.catalogue = std::make_shared<const Catalogue>();
  e.open_pages();
  state = e.replay();
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(e.row(1), std::nullopt);
  EXPECT_EQ(e.row(2), std::nullopt);
  EXPECT_EQ(e.text_of(3), "drie");
}

TEST(LogReplayErase, FinishEraseRefusesABodyItCannotBringToItsDigest) {
  Engine e;
  LogBuilder b{e.log};
  b.add(micros_2026(3, 1), {Op::Catalogue{std::make_shared<const Catalogue>(item_catalogue())}});
  b.add(micros_2026(3, 2), {put(1, "een"), put(2, "twee")});
  b.write();
  ASSERT_TRUE(e.replay().has_value());
  PageWrite w = begin_page_write(e.store);
  RecordHeader h = log_test::make_header(3, 0);
  std::vector<Op> wrong = {Op::Erase{0, 1, std::nullopt, std::nullopt, {}}, Op::Zeroed{2, std::string(64, '0')}};
  auto r = finish_erase(e.log, w, h, wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the erase in transaction 3 cannot be finished on transaction 2");
  std::vector<Op> unknown = {Op::Erase{0, 1, std::nullopt, std::nullopt, {}}, Op::Zeroed{9, std::string(64, '0')}};
  EXPECT_EQ(finish_erase(e.log, w, h, unknown).error(), "no position for transaction 9");

  // Done once, done for good.
  Erasure er = erase_rows(b, e.log, {{0, 1}}, {2});
  ASSERT_TRUE(finish_erase(e.log, w, h, er.ops).has_value());
  std::string after = slurp(e.log + "/2026-03.log");
  ASSERT_TRUE(finish_erase(e.log, w, h, er.ops).has_value());
  EXPECT_EQ(slurp(e.log + "/2026-03.log"), after);
  EXPECT_EQ(read_record(e.log, b.positions[1].position)->body, er.rewrites[0].second);
}

}  // namespace
}  // namespace tarnivel
