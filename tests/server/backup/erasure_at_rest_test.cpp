// Erased personal data at rest, on the shipped release: after an erasure by the action
// "erase", by the daily retention pass or by a module (the applicants' erasure), no file
// of the administration (log segments, page file, attachments, pending uploads) holds
// the erased bytes, whether the server stops cleanly after 0, 1 or 5 further commits or
// is killed right after the erasure's commit (a request still reading) and opened
// again; and `verify` passes.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>

#include "engine/db/attachments.h"
#include "logic/core/run_action.h"
#include "server/administrations/administrations.h"
#include "server/backup/erase_relation.h"
#include "server/startup/console_commands.h"
#include "server/startup/startup_test_support.h"
#include "types/hex.h"
#include "types/time.h"

namespace tarnivel::erasure_at_rest_test {
namespace {

using startup_test::insert_row;

enum class Eraser { Action, Retention, Module };

struct Case {
  Eraser eraser;
  int further_commits;  // after the erasure, before a clean stop
  bool killed;          // killed right after the erasure's commit instead, then opened again
};

std::string describe(const Case& c) {
  const char* by = c.eraser == Eraser::Action ? "the erase action" : c.eraser == Eraser::Retention ? "the retention pass" : "the applicants' erasure";
  return std::string(by) + (c.killed ? ", killed and opened again" : ", " + std::to_string(c.further_commits) + " further commits");
}

// The bytes each erasure must take off the disk: a name, an e-mail address and an
// attachment's content.
const std::vector<std::string> kRelationBytes = {"Oosterbroekhuis", "Zwaantje", "z.oosterbroekhuis@example.nl",
                                                 "letter-content-qx81"};
const std::vector<std::string> kApplicantBytes = {"Vlaskamp", "Pieternella", "p.vlaskamp@example.nl",
                                                  "curriculum-vitae-zq29"};

// The server directory every case starts from: administration 1 with an inactive
// relation of 2015 with an attachment, an applicant whose erasure date has passed with
// a CV, both contents uploaded once more and left waiting, and rows around them.
struct Template {
  std::string dir = make_test_dir("erasure-at-rest");
  std::uint64_t owner = 0;
  std::uint64_t relation = 0;
  std::string administration_dir;
};

std::string attach(Engine& engine, std::string_view bytes) {
  auto digest = write_pending_attachment(engine, bytes);
  EXPECT_TRUE(digest);
  return digest ? to_hex(std::span<const std::uint8_t>(*digest)) : std::string();
}

Value checked(std::string_view text) { return Value::Checked{std::string(text)}; }

Template make_template() {
  Template t;
  startup_test::lay_out_installed(t.dir);
  auto state = startup_test::open_installed(t.dir);
  t.owner = startup_test::add_account(*state->server, "owner@example.nl", true, true);
  auto created = create_administration(*state, "Shop", "nl", {t.owner});
  EXPECT_TRUE(created) << (created ? "" : render_error_body(created.error()));
  Engine& engine = *created->engine;
  t.administration_dir = engine.directory;

  for (int i = 0; i < 40; ++i) insert_row(engine, "relation", {{"name", Value::Text{"Client " + std::to_string(i)}}});
  const std::int64_t in_2015 = *parse_timestamp("2015-04-01T12:00:00Z");
  engine.now = [in_2015] { return in_2015; };
  t.relation = insert_row(engine, "relation",
                          {{"name", Value::Text{"Zwaantje Oosterbroekhuis"}},
                           {"email", checked("z.oosterbroekhuis@example.nl")},
                           {"active", Value::Boolean{false}}});
  const std::string letter = attach(engine, "letter-content-qx81: results of the visit");
  const std::uint32_t relations = begin_read(engine, TransactionContext{}).table_by_name("relation")->number;
  insert_row(engine, "attachment",
             {{"hash", checked(letter)}, {"name", Value::Text{"letter.txt"}}, {"size", Value::Integer{42}},
              {"media_type", checked("text/plain")}, {"attached_to", Value::AnyReference{relations, t.relation}}});
  engine.now = system_now_micros;

  const std::uint64_t vacancy = insert_row(engine, "vacancy", {{"title", Value::Text{"Baker"}}});
  const std::string cv = attach(engine, "curriculum-vitae-zq29 of the applicant");
  insert_row(engine, "applicant",
             {{"vacancy", Value::Reference{vacancy}},
              {"name", Value::Text{"Pieternella Vlaskamp"}},
              {"email", checked("p.vlaskamp@example.nl")},
              {"applied", Value::Date{*parse_date("2024-01-10")}},
              {"cv", checked(cv)},
              {"stage", Value::Enum{5}},  // refused: out of the process
              {"erase_after", Value::Date{*parse_date("2024-07-10")}}});
  // The same bytes uploaded again wait in "pending" (a committed file is there).
  attach(engine, "letter-content-qx81: results of the visit");
  attach(engine, "curriculum-vitae-zq29 of the applicant");
  for (int i = 40; i < 45; ++i) insert_row(engine, "relation", {{"name", Value::Text{"Client " + std::to_string(i)}}});
  return t;
}

// The files under the directory that hold one of the texts (in either case).
std::vector<std::string> files_holding(const std::string& root, const std::vector<std::string>& texts) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = lower(read_file(entry.path().string()).value_or(""));
    for (const std::string& text : texts)
      if (bytes.find(lower(text)) != std::string::npos) found.push_back(entry.path().string() + ": " + text);
  }
  return found;
}

// Runs the erasure on the open server; false when it was refused.
bool erase(const Case& c, ServerTables& state, Engine& engine, std::uint64_t owner, std::uint64_t relation) {
  TransactionContext caller;
  caller.account = owner;
  caller.roles = {"owner"};
  switch (c.eraser) {
    case Eraser::Action:
      return erase_relation(engine, caller, relation).has_value();
    case Eraser::Retention: {
      run_retention_erasure(state);
      ReadTransaction reader = begin_read(engine, caller);
      return read_erased_mark(reader.snapshot(), reader.table_by_name("relation")->number, relation).has_value();
    }
    case Eraser::Module:
      return run_action(state.logic_state(), engine, caller, "erase_applicants", std::nullopt, {}).has_value();
  }
  return false;
}

std::shared_ptr<Engine> administration_of(const ServerTables& state) { return state.administrations.find(1); }

// The child of a killed case: opens the server, erases while a request still reads
// (so that zeroing waits), reports on the pipe and waits to be killed.
[[noreturn]] void erase_and_wait(const Case& c, const std::string& dir, const Template& t, int report) {
  auto state = open_server(dir, startup_test::test_release(), true, 4730);
  if (!state) _exit(2);
  std::shared_ptr<Engine> engine = administration_of(**state);
  if (!engine) _exit(3);
  ReadTransaction in_flight = begin_read(*engine, TransactionContext{});
  if (!erase(c, **state, *engine, t.owner, t.relation)) _exit(4);
  const char done = 1;
  if (::write(report, &done, 1) != 1) _exit(5);
  for (;;) ::pause();
}

// Forks the child, waits for its report (at most a minute) and kills it.
void erase_and_kill(const Case& c, const std::string& dir, const Template& t) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    erase_and_wait(c, dir, t, fds[1]);
  }
  ::close(fds[1]);
  pollfd ready{fds[0], POLLIN, 0};
  char done = 0;
  const bool reported = ::poll(&ready, 1, 60'000) == 1 && ::read(fds[0], &done, 1) == 1;
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(reported) << "the child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(ErasureAtRest, NoFileOfTheAdministrationKeepsTheErasedBytes) {
  const Template t = make_template();
  const std::string relative = std::filesystem::relative(t.administration_dir, t.dir).string();
  for (const auto& texts : {kRelationBytes, kApplicantBytes})
    for (const std::string& text : texts)
      ASSERT_FALSE(files_holding(t.administration_dir, {text}).empty()) << text << " is not on disk to begin with";

  const std::vector<Case> cases = {
      {Eraser::Action, 0, false},    {Eraser::Action, 1, false},    {Eraser::Action, 5, false},
      {Eraser::Action, 0, true},     {Eraser::Retention, 0, false}, {Eraser::Retention, 1, false},
      {Eraser::Retention, 5, false}, {Eraser::Retention, 0, true},  {Eraser::Module, 0, false},
      {Eraser::Module, 1, false},    {Eraser::Module, 5, false},    {Eraser::Module, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    const std::string dir = make_test_dir("erasure-case");
    std::filesystem::copy(t.dir, dir, std::filesystem::copy_options::recursive);
    if (c.killed) {
      erase_and_kill(c, dir, t);
      // Opened again, and stopped cleanly.
      ASSERT_TRUE(startup_test::open_installed(dir));
    } else {
      auto state = startup_test::open_installed(dir);
      ASSERT_TRUE(state);
      std::shared_ptr<Engine> engine = administration_of(*state);
      ASSERT_TRUE(engine);
      ASSERT_TRUE(erase(c, *state, *engine, t.owner, t.relation));
      for (int i = 0; i < c.further_commits; ++i)
        insert_row(*engine, "relation", {{"name", Value::Text{"Later " + std::to_string(i)}}});
    }  // a clean stop: the last handles to the server let go

    const std::vector<std::string>& erased = c.eraser == Eraser::Module ? kApplicantBytes : kRelationBytes;
    EXPECT_EQ(files_holding(join_path(dir, relative), erased), std::vector<std::string>{});
    ServerOptions options;
    options.dir = dir;
    testing::internal::CaptureStdout();
    auto verified = verify_command(options);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(verified) << verified.error();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove_all(t.dir);
}

}  // namespace
}  // namespace tarnivel::erasure_at_rest_test
