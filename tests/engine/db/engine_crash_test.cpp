// Power cuts at every change of a workload. A simulated disk (platform/simulated_disk.h)
// watches one engine through commits, checkpoints, uploads, an erasure, a backup and the
// rechain of a second engine; after every write, flush and name it makes, the disk as a
// power cut would leave it is taken, once with the flushed state alone and once torn (a
// random part of what was not flushed kept). Each image is then written out and opened
// as a restart would: nothing the workload was told is done may be missing, nothing
// else may have appeared, every engine opens and every log verifies.
//
// A second sweep runs a shorter workload on a disk without the exchange of two names.
// The suite runs one round of each. TARNIVEL_CRASH_ROUNDS=n runs n rounds, each with its
// own seed from TARNIVEL_CRASH_SEED on (scripts/crash-sweep).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "crypto/sha256.h"
#include "engine/db/attachments.h"
#include "engine/db/engine_backup.h"
#include "engine/db/erasure.h"
#include "engine/db/engine_test_support.h"
#include "engine/log/log_rechain.h"
#include "engine/log/log_segments.h"
#include "engine/log/log_verify.h"
#include "platform/simulated_disk.h"
#include "types/hex.h"

namespace tarnivel::engine_crash_test {
namespace {

using namespace engine_test;

using Key = std::pair<std::uint32_t, std::uint64_t>;
using Rows = std::map<Key, std::vector<Value>>;

// What the workload was told at one moment, and so what a cut then must find.
struct Told {
  bool opened = false;      // the engine's opening returned
  Rows rows;                // every committed row as answered
  std::optional<Rows> then; // the rows should the commit under way reach the disk
  std::set<std::string> then_erased;  // and the files it erases
  std::map<std::string, std::string> uploads;  // hash -> bytes: in pending or in place
  std::set<std::string> placed;                // named by committed rows: in place
  std::set<std::string> erased;                // files of erased rows: gone
  std::optional<std::pair<std::uint64_t, Rows>> backup;  // its transaction and rows
  int rechain = 0;  // of the second engine: 0 not begun, 1 under way, 2 done
};

struct Cut {
  std::uint64_t change = 0;
  bool torn = false;
  DiskImage image;
  Told told;
};

Rows rows_of(Engine& engine) {
  Rows out;
  ReadTransaction reader = begin_read(engine, client());
  for (std::uint32_t table = 0; table < reader.catalogue().tables.size(); ++table)
    for (Row& row : reader.rows_of_table(table)) out[{table, row.id}] = std::move(row.values);
  return out;
}

std::string show(const Rows& rows) {
  std::string out;
  for (const auto& [key, values] : rows) {
    out += std::to_string(key.first) + "/" + std::to_string(key.second) + ":";
    for (const Value& v : values) out += " " + std::string(v.is_null() ? "-" : "x");
    out += "\n";
  }
  return out;
}

// A log of the older chain form (the chain over the previous value and the body alone)
// holding the records of the present-form log at `from`.
void write_old_form_log(const std::string& from, const std::string& to) {
  ASSERT_TRUE(make_directories(to));
  auto segments = list_segments(from);
  ASSERT_TRUE(segments);
  ChainValue previous{};
  for (const std::string& name : *segments) {
    std::string bytes = slurp(join_path(from, name + ".log"));
    std::string out;
    for (std::uint64_t p = 0; p < bytes.size();) {
      Frame f = read_frame(bytes, p);
      ASSERT_EQ(f.status, FrameStatus::Whole);
      RecordHeader header = *deserialize_header(f.header);
      Sha256 h;
      h.update(std::span<const std::uint8_t>(previous.data(), previous.size()));
      h.update(f.body);
      previous = h.finish();
      header.hash = to_hex(previous);
      append_frame(out, serialize_header(header), f.body);
      p = f.next;
    }
    ASSERT_TRUE(write_file_durably(join_path(to, name + ".log"), out));
  }
}

class Workload {
 public:
  Workload(std::uint64_t seed, const std::string& root) : rng_(seed), root_(root) {}

  // The second engine, in the older chain form, before the disk is watched; its rows.
  Rows prepare_old_engine() {
    ScratchDir scratch;
    Rows rows;
    {
      auto engine = open_ok(scratch / "e");
      for (int i = 0; i < 3; ++i) add_relation(*engine, 0, "old " + std::to_string(i));
      rows = rows_of(*engine);
    }
    write_old_form_log(scratch / "e/log", join_path(root_, "b/log"));
    return rows;
  }

  // Runs everything; `told` is what a cut at any moment must find. `done` is told of each
  // step as it ends, by what the step did.
  void run(std::size_t steps, const std::function<void(const char*)>& done) {
    engine_ = open_ok(join_path(root_, "e"));
    told_.opened = true;
    done("open");
    for (std::size_t step = 0; step < steps; ++step) {
      const unsigned pick = static_cast<unsigned>(rng_() % 20);
      if (pick < 8) {
        insert_relations(1 + rng_() % 2);
        done("insert");
      } else if (pick < 11) {
        rename_relation();
        done("rename");
      } else if (pick < 12) {
        done(delete_relation() ? "delete" : kMayFindNothing);
      } else if (pick < 16) {
        upload_invoice();
        done("upload");
      } else if (pick < 17) {
        ASSERT_TRUE(checkpoint_pages(engine_->store));
        done(kMayFindNothing);  // after another, or after nothing, it has nothing to write
      } else if (pick < 18) {
        done(erase_invoice() ? "erase" : kMayFindNothing);
      } else {
        insert_relations(1);
        done("insert");
      }
      if (step == steps / 2) {
        take_backup();
        done("backup");
      }
    }
    done(erase_invoice() ? "erase" : kMayFindNothing);
    told_.rechain = 1;
    auto rechained = rechain(join_path(root_, "b"));
    ASSERT_TRUE(rechained) << rechained.error();
    done("rechain");
    told_.rechain = 2;
    engine_.reset();
  }

  // What `done` is told of a step that may have had nothing to do.
  static constexpr const char* kMayFindNothing = "a step with nothing to do";

  std::mutex mutex;  // guards told_ against the disk's hook
  const Told& told() const { return told_; }

 private:
  // Commits `w`; `change` makes the told rows from the rows before.
  void commit_and_tell(WriteTransaction&& w, const std::function<void(Rows&)>& change,
                       const std::optional<std::string>& erases = std::nullopt) {
    Rows after = told_.rows;
    change(after);
    {
      std::lock_guard lock(mutex);
      told_.then = after;
      if (erases) told_.then_erased.insert(*erases);
    }
    auto done = commit(std::move(w));
    ASSERT_TRUE(done) << engine_error_text(done.error());
    std::lock_guard lock(mutex);
    told_.rows = std::move(after);
    told_.then.reset();
    told_.then_erased.clear();
    if (erases) {
      told_.uploads.erase(*erases);
      told_.placed.erase(*erases);
      told_.erased.insert(*erases);
    }
  }

  std::vector<std::uint64_t> ids_of(std::uint32_t table) const {
    std::vector<std::uint64_t> out;
    for (const auto& [key, values] : told_.rows)
      if (key.first == table && !values[0].is_null()) out.push_back(key.second);
    return out;
  }

  bool referenced(std::uint64_t relation) const {
    for (const auto& [key, values] : told_.rows)
      if (key.first == kInvoice && values[0] == Value(Value::Reference{relation})) return true;
    return false;
  }

  void insert_relations(std::uint64_t n) {
    WriteTransaction w = begin_write(*engine_, client());
    std::vector<std::pair<std::uint64_t, std::vector<Value>>> added;
    for (std::uint64_t i = 0; i < n; ++i) {
      auto values = relation_values(static_cast<std::uint16_t>(rng_() % 2), "name " + std::to_string(rng_() % 1000),
                                    "C" + std::to_string(++codes_));
      added.emplace_back(add_row(w, kRelation, values), values);
    }
    commit_and_tell(std::move(w), [&](Rows& rows) {
      for (auto& [id, values] : added) rows[{kRelation, id}] = values;
    });
  }

  void rename_relation() {
    auto ids = ids_of(kRelation);
    if (ids.empty()) return insert_relations(1);
    const std::uint64_t id = ids[rng_() % ids.size()];
    WriteTransaction w = begin_write(*engine_, client());
    std::optional<Row> row = w.get_row(kRelation, id);
    ASSERT_TRUE(row);
    std::vector<Value> values = row->values;
    values[1] = Value::Text{"renamed " + std::to_string(rng_() % 1000) + std::string(rng_() % 600, 'r')};
    change_row(w, kRelation, id, row->tx, values);
    commit_and_tell(std::move(w), [&](Rows& rows) { rows[{kRelation, id}] = values; });
  }

  // False when every relation is referenced, or there is none.
  bool delete_relation() {
    for (std::uint64_t id : ids_of(kRelation)) {
      if (referenced(id)) continue;
      WriteTransaction w = begin_write(*engine_, client());
      std::optional<Row> row = w.get_row(kRelation, id);
      EXPECT_TRUE(row);
      if (!row) return false;
      remove_row(w, kRelation, id, row->tx);
      commit_and_tell(std::move(w), [&](Rows& rows) { rows.erase({kRelation, id}); });
      return true;
    }
    return false;
  }

  void upload_invoice() {
    auto ids = ids_of(kRelation);
    if (ids.empty()) return insert_relations(1);
    std::string bytes(100 + rng_() % 3000, '\0');
    for (char& c : bytes) c = static_cast<char>('a' + rng_() % 26);
    auto digest = write_pending_attachment(*engine_, bytes);
    ASSERT_TRUE(digest) << digest.error();
    const std::string hash = to_hex(*digest);
    {
      std::lock_guard lock(mutex);
      told_.uploads[hash] = bytes;
    }
    WriteTransaction w = begin_write(*engine_, client());
    auto values = invoice_values(ids[rng_() % ids.size()], std::nullopt, static_cast<std::int64_t>(rng_() % 100000), hash);
    const std::uint64_t id = add_row(w, kInvoice, values);
    commit_and_tell(std::move(w), [&](Rows& rows) { rows[{kInvoice, id}] = values; });
    std::lock_guard lock(mutex);
    told_.placed.insert(hash);
  }

  // False when no invoice holds a file to erase.
  bool erase_invoice() {
    for (const auto& [key, values] : told_.rows) {
      if (key.first != kInvoice || values[3].is_null()) continue;
      const std::uint64_t id = key.second;
      const std::string hash = cell_hash(values[3]);
      WriteTransaction w = begin_write(*engine_, client());
      erase_row(w, kInvoice, id);
      commit_and_tell(std::move(w), [&](Rows& rows) { rows[{kInvoice, id}] = std::vector<Value>(5); }, hash);
      return true;
    }
    return false;
  }

  static std::string cell_hash(const Value& v) {
    const auto* checked = v.get_if<Value::Checked>();
    return checked ? checked->text : std::string();
  }

  void take_backup() {
    const std::uint64_t before = engine_->log.lock()->last_tx;
    auto tx = copy_engine_for_backup(*engine_, join_path(root_, "backup"), std::nullopt);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_EQ(*tx, before);
    std::lock_guard lock(mutex);
    told_.backup.emplace(*tx, told_.rows);
  }

  std::mt19937_64 rng_;
  std::string root_;
  std::shared_ptr<Engine> engine_;
  Told told_;
  std::uint64_t codes_ = 0;
};

// Opens what the cut left and checks it against what was told; the failures' texts.
std::vector<std::string> check_cut(const Cut& cut, const std::string& dir, const Rows& old_rows) {
  std::vector<std::string> faults;
  auto fault = [&](std::string text) { faults.push_back(std::move(text)); };
  if (auto written = cut.image.write_to(dir); !written) return {"write the image: " + written.error()};
  const Told& told = cut.told;

  if (told.rechain == 1 && !cut.image.has("b/log")) {
    // Cut between the two renames of a swap without the exchange: the opening alone
    // puts the right log back in place, as the rechain run again would.
    auto opened = open_engine(join_path(dir, "b"), "administration", schema());
    if (!opened) {
      fault("the engine cut between the rechain's renames does not open: " + engine_error_text(opened.error()));
    } else if (rows_of(**opened) != old_rows) {
      fault("the engine cut between the rechain's renames lost rows");
    }
  }
  if (told.rechain == 1) {
    // An operator runs the rechain again after the crash.
    auto again = rechain(join_path(dir, "b"));
    if (!again) fault("the rechain does not run again: " + again.error());
  }
  if (told.rechain > 0) {
    auto opened = open_engine(join_path(dir, "b"), "administration", schema());
    if (!opened) {
      fault("the rechained engine does not open: " + engine_error_text(opened.error()));
    } else {
      if (rows_of(**opened) != old_rows) fault("the rechained engine lost rows");
      opened->reset();
      if (verify_log(join_path(dir, "b/log")) != true) fault("the rechained log does not verify");
    }
  }

  auto opened = open_engine(join_path(dir, "e"), "administration", schema());
  if (!opened) return {"the engine does not open: " + engine_error_text(opened.error())};
  Engine& engine = **opened;
  Rows rows = rows_of(engine);
  const bool then = rows != told.rows && told.then && rows == *told.then;
  if (rows != told.rows && !then) fault("rows as found:\n" + show(rows) + "told:\n" + show(told.rows));
  for (const auto& [hash, bytes] : told.uploads) {
    if (then && told.then_erased.contains(hash)) continue;
    auto path = find_attachment_file(engine, hash);
    if (!path || slurp(*path) != bytes) fault("upload " + hash + " lost");
  }
  for (const std::string& hash : told.placed) {
    if (then && told.then_erased.contains(hash)) continue;
    auto path = attachment_exists(engine, hash);
    if (!path || slurp(*path) != told.uploads.at(hash)) fault("attachment " + hash + " not in place");
  }
  for (const std::string& hash : told.erased)
    if (find_attachment_file(engine, hash)) fault("the erased file " + hash + " came back");
  opened->reset();
  if (verify_log(join_path(dir, "e/log")) != true) fault("the log does not verify");

  if (told.backup) {
    auto backup = open_engine(join_path(dir, "backup"), "administration", schema());
    if (!backup) {
      fault("the backup does not open: " + engine_error_text(backup.error()));
    } else {
      if ((*backup)->log.lock()->last_tx != told.backup->first) fault("the backup stands at another transaction");
      if (rows_of(**backup) != told.backup->second) fault("the backup lost rows");
    }
  }
  return faults;
}

// One round: the workload once, a cut (flushed alone, and torn) after each of its
// changes, then every cut opened. The number of cuts checked.
std::size_t sweep(std::uint64_t seed, std::size_t steps, bool exchange = true) {
  ScratchDir root;
  const std::string opened = make_memory_test_dir("cuts");
  Workload workload(seed, root.path);
  const Rows old_rows = workload.prepare_old_engine();
  std::vector<Cut> cuts;
  {
    SimulatedDisk disk(root.path);
    if (!exchange) disk.without_exchange();
    std::mt19937_64 torn(seed ^ 0x9e3779b97f4a7c15ull);
    disk.on_change([&](std::uint64_t change) {
      std::lock_guard lock(workload.mutex);
      cuts.push_back({change, false, disk.cut(), workload.told()});
      cuts.push_back({change, true, disk.cut(&torn), workload.told()});
    });
    // Each step with something to do commits, writes a file or a name: one that changed
    // nothing on the disk went past the watch, and no cut tested it.
    std::uint64_t before = 0;
    workload.run(steps, [&](const char* what) {
      const std::uint64_t now = disk.changes();
      if (now == before && std::string_view(what) != Workload::kMayFindNothing)
        ADD_FAILURE() << "seed " << seed << ": a step (" << what << ") changed nothing on the disk";
      before = now;
    });
    disk.on_change({});
  }
  std::size_t failed = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::string dir = join_path(opened, std::to_string(i));
    for (const std::string& fault : check_cut(cuts[i], dir, old_rows)) {
      ADD_FAILURE() << "seed " << seed << ", cut after change " << cuts[i].change << (cuts[i].torn ? " (torn)" : "")
                    << ": " << fault;
      ++failed;
    }
    (void)remove_tree(dir);
    if (failed > 10) break;
  }
  (void)remove_tree(opened);
  return cuts.size();
}

TEST(EngineCrash, EveryCutKeepsWhatWasToldAndOpens) {
  const std::uint64_t rounds = env_number("TARNIVEL_CRASH_ROUNDS", 1);
  const std::uint64_t first = env_number("TARNIVEL_CRASH_SEED", 20260501);
  std::size_t cuts = 0;
  for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round)
    cuts += sweep(first + round, 40 + (first + round) % 80);
  RecordProperty("cuts", static_cast<int>(cuts));
  std::printf("%zu cuts checked\n", cuts);
}

// The same on a file system that cannot swap two names in one step, where the rechain
// moves the old log away and the new one in with two renames: a cut between them leaves
// no log, and the opening or the rechain run again must find the right one.
TEST(EngineCrash, WithoutTheExchangeEveryCutOfTheRechainOpens) {
  const std::uint64_t rounds = env_number("TARNIVEL_CRASH_ROUNDS", 1);
  const std::uint64_t first = env_number("TARNIVEL_CRASH_SEED", 20260501);
  std::size_t cuts = 0;
  for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round)
    cuts += sweep(first + round, 8 + (first + round) % 16, false);
  std::printf("%zu cuts checked\n", cuts);
}

// ---- a flush that fails ----

// What writers were answered at one moment: the names of the rows they committed.
struct Answered {
  std::set<std::string> stored, failed;
};

struct FailedFlushCut {
  std::uint64_t change = 0;
  bool torn = false;
  DiskImage image;
  Answered answered;
};

std::set<std::string> names_in(Engine& engine) {
  std::set<std::string> out;
  for (const Row& row : begin_read(engine, client()).rows_of_table(kRelation))
    if (const auto* name = row.values[1].get_if<Value::Text>()) out.insert(name->text);
  return out;
}

// The faults of an engine directory against what was answered when it was taken.
std::vector<std::string> check_answered(const std::string& dir, const Answered& answered) {
  auto opened = open_engine(dir, "administration", schema());
  if (!opened) return {"the engine does not open: " + engine_error_text(opened.error())};
  const std::set<std::string> names = names_in(**opened);
  opened->reset();
  std::vector<std::string> faults;
  for (const std::string& name : answered.stored)
    if (!names.contains(name)) faults.push_back(name + " was answered as stored and is missing");
  for (const std::string& name : answered.failed)
    if (names.contains(name)) faults.push_back(name + " was answered as failed and is there");
  if (verify_log(join_path(dir, "log")) != true) faults.push_back("the log does not verify");
  return faults;
}

// One round: `writers` threads commit rows while the log's flush fails once, at a place
// the seed picks; the flush after it (the take-back's) goes through. A cut after every
// change from then on (flushed alone, and torn) and the directory as the process left
// it, every write the kernel took kept, must hold every row answered as stored and none
// answered as failed. The number of images checked.
std::size_t failed_flush_sweep(std::uint64_t seed, int writers) {
  ScratchDir root;
  const std::string opened = make_memory_test_dir("failed-flush-cuts");
  std::mt19937_64 rng(seed);
  // The flush that fails is one of the first few; each writer commits until it is
  // answered a failure (the log takes no more records after it), at most kCommits times.
  constexpr int kFirstFlushes = 6, kCommits = 200;
  std::mutex mutex;  // guards `answered` against the disk's hook
  Answered answered;
  std::vector<FailedFlushCut> cuts;
  const std::string dir = join_path(root.path, "e");
  {
    SimulatedDisk disk(root.path);
    std::shared_ptr<Engine> engine = open_ok(dir);
    add_relation(*engine, 0, "before");
    answered.stored.insert("before");
    // The log's flushes from here on: the one at `failing` fails, those after it go through.
    const int failing = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(kFirstFlushes));
    std::atomic<int> log_syncs{0};
    disk.fail_changes([&](const FileChange& change, const std::string& path) {
      if (change.kind != FileChange::Kind::Sync || !path.ends_with(".log")) return 0;
      return ++log_syncs == failing ? EIO : 0;
    });
    std::mt19937_64 torn(seed ^ 0x9e3779b97f4a7c15ull);
    disk.on_change([&](std::uint64_t change) {
      std::lock_guard lock(mutex);
      if (log_syncs.load() < failing) return;
      cuts.push_back({change, false, disk.cut(), answered});
      cuts.push_back({change, true, disk.cut(&torn), answered});
    });
    std::vector<std::thread> threads;
    std::atomic<int> unknown{0};
    for (int t = 0; t < writers; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCommits; ++i) {
          const std::string name = "w" + std::to_string(t) + "/" + std::to_string(i);
          WriteTransaction w = begin_write(*engine, client());
          add_row(w, kRelation, relation_values(0, name));
          auto done = commit(std::move(w));
          const auto* failed = done ? nullptr : done.error().get_if<EngineError::Failed>();
          if (failed && failed->logged != EngineError::Logged::No) ++unknown;
          std::lock_guard lock(mutex);
          (done ? answered.stored : answered.failed).insert(name);
          if (!done) break;
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(unknown.load(), 0) << "every failed commit was taken back";
    EXPECT_GE(log_syncs.load(), failing) << "the flush failed";
    {
      std::lock_guard lock(mutex);
      EXPECT_FALSE(answered.failed.empty());
      cuts.push_back({disk.changes(), false, disk.cut(), answered});
      for (int i = 0; i < 3; ++i) cuts.push_back({disk.changes(), true, disk.cut(&torn), answered});
    }
    disk.on_change({});
    disk.fail_changes({});
    engine.reset();
  }
  std::size_t checked = 0, failed = 0;
  auto report = [&](const std::vector<std::string>& faults, const std::string& where) {
    ++checked;
    for (const std::string& fault : faults) {
      ADD_FAILURE() << "seed " << seed << ", " << writers << " writers, " << where << ": " << fault;
      ++failed;
    }
  };
  report(check_answered(dir, answered), "the directory as the process left it");
  for (std::size_t i = 0; i < cuts.size() && failed <= 10; ++i) {
    const std::string at = join_path(opened, std::to_string(i));
    if (auto written = cuts[i].image.write_to(at); !written) {
      report({"write the image: " + written.error()}, "cut " + std::to_string(i));
      continue;
    }
    report(check_answered(join_path(at, "e"), cuts[i].answered),
           "cut after change " + std::to_string(cuts[i].change) + (cuts[i].torn ? " (torn)" : ""));
    (void)remove_tree(at);
  }
  (void)remove_tree(opened);
  return checked;
}

// A log flush that fails under one writer and under many: a write answered as failed is
// never there after a restart, whether the machine lost its power or only the process
// ended, and every write answered as stored is.
TEST(EngineCrash, AWriteAnsweredAsFailedIsNeverThereAfterARestart) {
  const std::uint64_t rounds = env_number("TARNIVEL_CRASH_ROUNDS", 1);
  const std::uint64_t first = env_number("TARNIVEL_CRASH_SEED", 20260501);
  std::size_t checked = 0;
  for (int writers : {1, 8})
    for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round) {
      SCOPED_TRACE(writers);
      checked += failed_flush_sweep(first + round, writers);
    }
  EXPECT_GE(checked, 2 * rounds * 6);
  std::printf("%zu images checked\n", checked);
}

}  // namespace
}  // namespace tarnivel::engine_crash_test
