// Power cuts in a server's life, on the built release: a simulated disk
// (platform/simulated_disk.h) watches the server directory while administrations are
// made and written to, files are uploaded and an administration is backed up; a cut
// leaves what was flushed (and, torn, a random part of what was not). Every cut must
// open as a restart would: every administration that was answered is there with
// everything it was answered, `verify` passes, and the next administration can be made.
//
// The suite cuts after a share of the changes of one workload and in three rounds of
// writers at work together; TARNIVEL_CRASH_EVERY=1 cuts after every change and
// TARNIVEL_CRASH_ROUNDS=n runs n rounds (scripts/crash-sweep).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "engine/db/attachments.h"
#include "logic/core/accessors.h"
#include "platform/simulated_disk.h"
#include "server/administrations/administrations.h"
#include "server/backup/backups.h"
#include "server/startup/console_commands.h"
#include "server/startup/startup_test_support.h"
#include "types/hex.h"

namespace tarnivel::administrations_crash_test {
namespace {

using namespace startup_test;

// What the server answered, and so what a cut after it must find.
struct Told {
  // Administration id -> the names of the relations written to it and answered.
  std::map<std::uint64_t, std::set<std::string>> relations;
  // Administration id -> uploads answered (hash -> bytes), and those a committed row names.
  std::map<std::uint64_t, std::map<std::string, std::string>> uploads;
  std::map<std::uint64_t, std::set<std::string>> placed;
  // The backups made and recorded, by their path below the server directory.
  std::set<std::string> backups;
  // Relations whose write is under way (they may be there or not).
  std::set<std::string> maybe;
  bool creating = false;  // an administration is being made
};

class Server {
 public:
  explicit Server(const std::string& dir) : dir_(dir) {}

  void install() {
    lay_out_installed(dir_);
    auto state = open_installed(dir_);
    ASSERT_TRUE(state);
    owner_ = add_account(*state->server, "owner@example.nl", true, true);
  }
  void open() {
    state_ = open_installed(dir_);
    ASSERT_TRUE(state_);
  }
  void close() { state_.reset(); }

  std::uint64_t create(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      told_.creating = true;
    }
    auto made = create_administration(*state_, name, "nl", {owner_});
    EXPECT_TRUE(made) << (made ? "" : render_error_body(made.error()));
    std::lock_guard lock(mutex);
    told_.creating = false;
    if (!made) return 0;
    told_.relations[made->id];
    return made->id;
  }

  bool write_relation(std::uint64_t administration, const std::string& name) {
    std::shared_ptr<Engine> engine = state_->administrations.find(administration);
    if (!engine) return false;
    {
      std::lock_guard lock(mutex);
      told_.maybe.insert(name);
    }
    WriteTransaction w = begin_write(*engine, TransactionContext{});
    std::optional<FoundTable> relation = w.table_by_name("relation");
    if (!relation) return false;
    add_row(w, relation->number, row_from_named_values(relation->table, {{"name", Value::Text{name}}}));
    auto committed = commit(std::move(w));
    std::lock_guard lock(mutex);
    told_.maybe.erase(name);
    if (committed) told_.relations[administration].insert(name);
    return committed.has_value();
  }

  void upload(std::uint64_t administration, const std::string& bytes) {
    std::shared_ptr<Engine> engine = state_->administrations.find(administration);
    ASSERT_TRUE(engine);
    auto digest = write_pending_attachment(*engine, bytes);
    ASSERT_TRUE(digest) << digest.error();
    const std::string hash = to_hex(*digest);
    {
      std::lock_guard lock(mutex);
      told_.uploads[administration][hash] = bytes;
    }
    WriteTransaction w = begin_write(*engine, TransactionContext{});
    std::optional<FoundTable> attachment = w.table_by_name("attachment");
    ASSERT_TRUE(attachment);
    add_row(w, attachment->number,
            row_from_named_values(attachment->table, {{"hash", Value::Checked{hash}},
                                                      {"name", Value::Text{"upload.txt"}},
                                                      {"size", Value::Integer{static_cast<std::int64_t>(bytes.size())}},
                                                      {"media_type", Value::Checked{"text/plain"}}}));
    auto committed = commit(std::move(w));
    ASSERT_TRUE(committed) << engine_error_text(committed.error());
    std::lock_guard lock(mutex);
    told_.placed[administration].insert(hash);
  }

  void back_up(std::uint64_t administration) {
    const std::string base = join_path(join_path(dir_, "backups"), std::to_string(administration));
    auto before = list_directory(base);
    auto made = backup_administration(*state_, administration, "manual");
    ASSERT_TRUE(made) << made.error();
    auto after = list_directory(base);
    ASSERT_TRUE(after);
    for (const std::string& name : *after)
      if (!before || std::find(before->begin(), before->end(), name) == before->end()) {
        std::lock_guard lock(mutex);
        told_.backups.insert("backups/" + std::to_string(administration) + "/" + name);
      }
  }

  Told told() {
    std::lock_guard lock(mutex);
    return told_;
  }
  std::uint64_t owner() const { return owner_; }

  std::mutex mutex;

 private:
  std::string dir_;
  std::shared_ptr<ServerTables> state_;
  std::uint64_t owner_ = 0;
  Told told_;
};

std::set<std::string> relation_names(Engine& engine) {
  std::set<std::string> out;
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  std::optional<FoundTable> relation = reader.table_by_name("relation");
  if (!relation) return out;
  for (const Row& row : reader.rows_of_table(relation->number))
    out.insert(std::string(cell_text(cell(relation->table, row, "name"))));
  return out;
}

// Opens what a cut left as a restart would; the faults found.
std::vector<std::string> check_cut(const DiskImage& image, const Told& told, const std::string& root,
                                   std::uint64_t owner, bool make_another) {
  std::vector<std::string> faults;
  if (auto written = image.write_to(root); !written) return {"write the image: " + written.error()};
  const std::string dir = join_path(root, "srv");
  testing::internal::CaptureStderr();
  auto opened = open_server(dir, test_release(), true, 4730);
  const std::string lines = testing::internal::GetCapturedStderr();
  if (!opened) return {"the server does not open: " + opened.error()};
  std::shared_ptr<ServerTables> state = *opened;
  if (lines.find("is not opened") != std::string::npos) faults.push_back("an administration is not opened: " + lines);

  for (const auto& [id, names] : told.relations) {
    std::shared_ptr<Engine> engine = state->administrations.find(id);
    if (!engine) {
      faults.push_back("administration " + std::to_string(id) + " is gone");
      continue;
    }
    std::set<std::string> found = relation_names(*engine);
    for (const std::string& name : names)
      if (!found.contains(name)) faults.push_back("administration " + std::to_string(id) + " lost " + name);
    for (const std::string& name : found)
      if (name.starts_with("w") && !names.contains(name) && !told.maybe.contains(name))
        faults.push_back("administration " + std::to_string(id) + " holds " + name + ", never answered");
    if (auto uploads = told.uploads.find(id); uploads != told.uploads.end())
      for (const auto& [hash, bytes] : uploads->second) {
        auto path = find_attachment_file(*engine, hash);
        if (!path || read_file(*path).value_or("") != bytes) faults.push_back("upload " + hash + " lost");
      }
    if (auto placed = told.placed.find(id); placed != told.placed.end())
      for (const std::string& hash : placed->second)
        if (!attachment_exists(*engine, hash)) faults.push_back("attachment " + hash + " not in place");
  }
  for (const std::string& backup : told.backups)
    if (!is_plain_file(join_path(join_path(dir, backup), "backup.json"))) faults.push_back(backup + " is gone");

  if (make_another) {
    testing::internal::CaptureStderr();
    auto made = create_administration(*state, "after the cut", "nl", {owner});
    testing::internal::GetCapturedStderr();
    if (!made) faults.push_back("the next administration is refused: " + render_error_body(made.error()));
  }
  state.reset();

  ServerOptions options;
  options.dir = dir;
  testing::internal::CaptureStdout();
  auto verified = verify_command(options);
  const std::string verify_lines = testing::internal::GetCapturedStdout();
  if (!verified) faults.push_back("verify: " + verified.error() + "\n" + verify_lines);
  return faults;
}

// An installed server directory `srv` below a root that a simulated disk will watch.
struct Installed {
  ScratchDir root;
  Server server{root / "srv"};
  Installed() { server.install(); }
};

struct Cut {
  std::uint64_t change = 0;
  bool torn = false;
  DiskImage image;
  Told told;
};

// Reports the faults of every cut; the number of cuts checked.
std::size_t check_cuts(const std::vector<Cut>& cuts, std::uint64_t owner, const std::string& what) {
  const std::string scratch = make_memory_test_dir("server-cuts");
  std::size_t faults = 0;
  for (std::size_t i = 0; i < cuts.size() && faults < 10; ++i) {
    const std::string dir = join_path(scratch, std::to_string(i));
    for (const std::string& fault : check_cut(cuts[i].image, cuts[i].told, dir, owner, cuts[i].told.creating)) {
      ADD_FAILURE() << what << ", cut after change " << cuts[i].change << (cuts[i].torn ? " (torn)" : "") << ": "
                    << fault;
      ++faults;
    }
    (void)remove_tree(dir);
  }
  (void)remove_tree(scratch);
  return cuts.size();
}

// One workload, in order: administrations made, written to, uploaded to and backed up;
// cut after every `every`-th change, flushed alone and torn. Each step must change the
// disk, and each step of at least `every` changes must be cut within: a step the watch
// did not see, or one the cuts passed over, would be tested by none of them. (A count of
// cuts would not do: the workload's writes are fewer whenever a commit takes fewer
// calls, while its flushes and names stay the same.)
TEST(AdministrationsCrash, EveryCutOpensWithWhatWasAnswered) {
  const std::uint64_t every = env_number("TARNIVEL_CRASH_EVERY", 7);
  Installed installed;
  Server& server = installed.server;
  std::vector<Cut> cuts;
  struct Step {
    std::string what;
    std::uint64_t first = 0, last = 0;  // the changes it made: first..last, none when last < first
  };
  std::vector<Step> steps;
  {
    SimulatedDisk disk(installed.root.path);
    std::mt19937_64 torn(31);
    disk.on_change([&](std::uint64_t change) {
      if (change % every != 0) return;
      Told told = server.told();
      cuts.push_back({change, false, disk.cut(), told});
      cuts.push_back({change, true, disk.cut(&torn), told});
    });
    auto step = [&](std::string what, const std::function<void()>& run) {
      const std::uint64_t before = disk.changes();
      run();
      steps.push_back({std::move(what), before + 1, disk.changes()});
    };
    std::uint64_t first = 0, second = 0;
    step("open", [&] { server.open(); });
    step("make the first", [&] { first = server.create("first"); });
    for (int i = 0; i < 3; ++i)
      step("write to the first", [&] { server.write_relation(first, "w first " + std::to_string(i)); });
    step("upload", [&] { server.upload(first, std::string(5000, 'u')); });
    step("make the second", [&] { second = server.create("second"); });
    step("write to the second", [&] { server.write_relation(second, "w second 0"); });
    step("back up the first", [&] { server.back_up(first); });
    step("write to the second", [&] { server.write_relation(second, "w second 1"); });
    step("close", [&] { server.close(); });
    disk.on_change({});
  }
  for (const Step& s : steps) {
    EXPECT_GE(s.last, s.first) << s.what << ": no change seen on the disk";
    if (s.last + 1 < s.first + every) continue;
    const bool cut_within = std::any_of(cuts.begin(), cuts.end(),
                                        [&](const Cut& c) { return c.change >= s.first && c.change <= s.last; });
    EXPECT_TRUE(cut_within) << s.what << ": changes " << s.first << " to " << s.last << " were not cut";
  }
  const std::size_t checked = check_cuts(cuts, server.owner(), "one workload");
  std::printf("%zu cuts checked\n", checked);
}

// Rounds of writers, an uploader and a maker of administrations at work together, cut
// at one random moment each: nothing answered before the cut is lost.
TEST(AdministrationsCrash, RandomCutsUnderWritersUploadsAndCreations) {
  const std::uint64_t rounds = env_number("TARNIVEL_CRASH_ROUNDS", 3);
  const std::uint64_t seed = env_number("TARNIVEL_CRASH_SEED", 20260502);
  std::size_t answered = 0;
  for (std::uint64_t round = 0; round < rounds && !HasFailure(); ++round) {
    std::mt19937_64 rng(seed + round);
    Installed installed;
    Server& server = installed.server;
    std::vector<Cut> cuts;
    {
      SimulatedDisk disk(installed.root.path);
      server.open();
      const std::uint64_t first = server.create("first");
      // The moment of the cut, among the changes the work below makes.
      const std::uint64_t at = disk.changes() + 20 + rng() % 400;
      std::mt19937_64 torn(rng());
      std::atomic<bool> cut{false};
      disk.on_change([&](std::uint64_t change) {
        if (change != at) return;
        cuts.push_back({change, true, disk.cut(&torn), server.told()});
        cut = true;
      });
      std::atomic<bool> stop{false};
      std::vector<std::jthread> workers;
      // The writers go on until the cut has fallen (each write changes the disk): how many
      // changes the work makes depends on how many commits share a flush, which the
      // machine's speed decides.
      for (int w = 0; w < 2; ++w)
        workers.emplace_back([&, w] {
          for (int i = 0; (i < 40 || (!cut && i < 2000)) && !stop; ++i)
            server.write_relation(first, "w" + std::to_string(w) + "-" + std::to_string(i));
        });
      workers.emplace_back([&] {
        for (int i = 0; i < 6 && !stop; ++i) server.upload(first, std::string(1000 + 500 * i, static_cast<char>('a' + i)));
      });
      workers.emplace_back([&] {
        for (int i = 0; i < 2 && !stop; ++i) {
          const std::uint64_t made = server.create("made " + std::to_string(i));
          for (int j = 0; j < 3 && made != 0; ++j) server.write_relation(made, "w made " + std::to_string(i) + "-" + std::to_string(j));
        }
      });
      workers.clear();
      server.close();
      disk.on_change({});
    }
    ASSERT_EQ(cuts.size(), 1u) << "the cut fell after the work; round " << round;
    for (const auto& [id, names] : cuts.front().told.relations) answered += names.size();
    check_cuts(cuts, server.owner(), "round " + std::to_string(round) + " (seed " + std::to_string(seed + round) + ")");
  }
  std::printf("%llu rounds, %zu answered writes kept\n", static_cast<unsigned long long>(rounds), answered);
}

}  // namespace
}  // namespace tarnivel::administrations_crash_test
