#include "server/backup/backups.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include "server/http/https_test_support.h"
#include "server/backup/retention_test_support.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::backups_test {
namespace {

using namespace https_test;
using retention_test::Shop;

constexpr std::int64_t kDay = 86'400'000'000;
constexpr std::int64_t kMicro = 1;

Value choice(Engine& engine, std::string_view table, std::string_view column, std::string_view name) {
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  return enum_value(reader.table_by_name(table)->table, column, name);
}

// Changes cells of the settings row as the account would through any client route
// (origin Client), or as the server itself (origin System); the commit's outcome.
std::expected<std::uint64_t, EngineError> write_settings(Engine& engine, std::vector<std::pair<std::string_view, Value>> cells,
                                                         std::uint64_t account, Origin origin = Origin::Client) {
  TransactionContext context;
  context.account = account;
  context.origin = origin;
  WriteTransaction w = begin_write(engine, context);
  FoundTable settings = *w.table_by_name("settings");
  std::optional<Row> row = w.get_row(settings.number, 1);
  if (!row) return std::unexpected(EngineError::Other{"no settings row"});
  for (auto& [name, value] : cells) row->values[*visible_column_position(settings.table, name)] = std::move(value);
  change_row(w, settings.number, 1, row->tx, std::move(row->values));
  return commit(std::move(w));
}

// Sets the settings' schedule and backup path (Null: none), as the server would.
void set_backup_settings(Engine& engine, std::string_view schedule, Value path) {
  auto written = write_settings(engine,
                                {{"backup_schedule", choice(engine, "settings", "backup_schedule", schedule)},
                                 {"backup_path", std::move(path)}},
                                0, Origin::System);
  ASSERT_TRUE(written) << engine_error_text(written.error());
}

struct BackupRowSeen {
  std::string kind, state, path;
  Value size;
  std::int64_t at = 0;
};

std::vector<BackupRowSeen> backup_rows(Engine& engine) {
  std::vector<BackupRowSeen> out;
  ReadTransaction reader = begin_read(engine, TransactionContext{});
  FoundTable table = *reader.table_by_name("backup");
  for (const Row& row : reader.rows_of_table(table.number)) {
    BackupRowSeen seen;
    seen.kind = std::string(enum_choice_of(table.table, row.values, "kind").value_or("?"));
    seen.state = std::string(enum_choice_of(table.table, row.values, "state").value_or("?"));
    seen.path = std::string(cell_text(cell(table.table, row, "path")));
    seen.size = cell(table.table, row, "size");
    seen.at = cell(table.table, row, "at").get<Value::Timestamp>().micros;
    out.push_back(std::move(seen));
  }
  return out;
}

TEST(BackupsDirectory, OnlySafeAbsolutePathsOutsideTheServerDirectory) {
  const std::string server = make_test_dir("backups-dir");
  const std::string elsewhere = make_test_dir("backups-elsewhere");
  ASSERT_EQ(::symlink(join_path(server, "administrations").c_str(), join_path(elsewhere, "into-server").c_str()), 0);
  struct Case {
    std::string path;
    std::string directory;
    bool taken;
  };
  const Case cases[] = {
      {elsewhere, "1", true},
      {join_path(elsewhere, "not/yet/made"), "1", true},
      {"", "1", false},
      {"relative/backups", "1", false},
      {"C:\\backups", "1", false},
      {elsewhere + "/../escape", "1", false},
      {server, "1", false},
      {join_path(server, "administrations"), "1", false},
      {server + "/./administrations", "1", false},
      {join_path(elsewhere, "into-server"), "1", false},  // a link that leads inside
      {join_path(elsewhere, "into-server/deeper"), "1", false},
      {parent_directory(server), std::filesystem::path(server).filename().string(), false},  // the base is the server directory
  };
  for (const Case& c : cases) {
    std::optional<std::string> taken = backups_directory(server, c.path, c.directory);
    EXPECT_EQ(taken.has_value(), c.taken) << c.path;
    if (taken) { EXPECT_EQ(*taken, c.path); }
  }
}

// Outside the server directory, a client's write of `backup_path` stands only for a
// server administrator, or for an owner at or below the folder the operator allowed;
// a base that cannot be written is refused too, and neither refusal says what the file
// system answered. A relative path is refused; null and the empty text (the default) stand
// for anyone.
TEST(BackupPathChoice, OnlyAnAdministratorOrBelowTheOperatorsFolder) {
  Shop shop;
  ServerTables& state = *shop.server.state;
  const std::uint64_t owner = shop.server.account("owner@example.nl", false);
  const std::uint64_t admin = shop.admin;
  const std::string allowed = make_test_dir("owner-backups");
  const std::string elsewhere = make_test_dir("backups-elsewhere");
  ASSERT_TRUE(write_file_durably(join_path(allowed, "a-file"), "x"));
  ASSERT_TRUE(write_file_durably(join_path(elsewhere, "a-file"), "x"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), join_path(allowed, "away").c_str()), 0);
  const std::string_view not_allowed = kBackupPathNotAllowed, not_writable = kBackupPathNotWritable;
  struct Case {
    std::optional<std::string> root;  // the operator's folder for owners
    std::uint64_t account;
    Value path;
    std::optional<std::string_view> refused;
  };
  const Case cases[] = {
      {std::nullopt, owner, Value::Text{elsewhere}, not_allowed},
      {std::nullopt, owner, Value::Text{join_path(elsewhere, "later")}, not_allowed},
      {std::nullopt, admin, Value::Text{elsewhere}, std::nullopt},
      {std::nullopt, admin, Value::Text{join_path(elsewhere, "not/yet/made")}, std::nullopt},
      {std::nullopt, admin, Value::Text{join_path(elsewhere, "a-file")}, not_writable},
      {std::nullopt, admin, Value::Text{join_path(state.dir, "administrations")}, not_allowed},
      {std::nullopt, 0, Value::Text{elsewhere}, not_allowed},  // no account
      {allowed, owner, Value::Text{allowed}, std::nullopt},
      {allowed, owner, Value::Text{join_path(allowed, "shop/copies")}, std::nullopt},
      {allowed, owner, Value::Text{elsewhere}, not_allowed},
      {allowed, owner, Value::Text{allowed + "/../backups-elsewhere"}, not_allowed},
      {allowed, owner, Value::Text{join_path(allowed, "away")}, not_allowed},  // a link out of it
      {allowed, owner, Value::Text{join_path(allowed, "a-file")}, not_writable},
      {allowed, owner, Value::Text{join_path(state.dir, "backups")}, not_allowed},
      // A relative path names no folder the server would use, whoever sets it.
      {std::nullopt, owner, Value::Text{"relative/folder"}, not_allowed},
      {std::nullopt, admin, Value::Text{"../../../x"}, not_allowed},
      {allowed, owner, Value::Text{"backups/../.."}, not_allowed},
      // The default.
      {std::nullopt, owner, Value::Text{""}, std::nullopt},
      {std::nullopt, owner, Value{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(cell_text(c.path)) + " by account " + std::to_string(c.account) +
                 (c.root ? " below " + *c.root : std::string(" with no folder for owners")));
    *state.owner_backups = c.root;
    ASSERT_TRUE(write_settings(*shop.engine, {{"backup_path", Value::Text{"reset"}}}, 0, Origin::System));
    auto written = write_settings(*shop.engine, {{"backup_path", clone_value(c.path)}}, c.account);
    if (!c.refused) {
      EXPECT_TRUE(written) << engine_error_text(written.error());
      continue;
    }
    ASSERT_FALSE(written);
    const auto* invalid = written.error().get_if<EngineError::Invalid>();
    ASSERT_NE(invalid, nullptr) << engine_error_text(written.error());
    ReadTransaction reader = begin_read(*shop.engine, TransactionContext{});
    const FoundTable settings = *reader.table_by_name("settings");
    EXPECT_EQ(invalid->column, *visible_column_position(settings.table, "backup_path"));
    EXPECT_EQ(invalid->why, *c.refused);
    EXPECT_EQ(cell_text(cell(settings.table, *reader.read_row(settings.number, 1), "backup_path")), "reset");
  }

  // A folder an administrator chose stays when an owner changes another setting, and an
  // administrator who lost the flag chooses as an owner.
  *state.owner_backups = std::nullopt;
  ASSERT_TRUE(write_settings(*shop.engine, {{"backup_path", Value::Text{elsewhere}}}, admin));
  EXPECT_TRUE(write_settings(*shop.engine,
                             {{"backup_schedule", choice(*shop.engine, "settings", "backup_schedule", "weekly")}},
                             owner));
  startup_test::change_cells(*state.server, "account", admin, {{"active", Value::Boolean{false}}});
  EXPECT_FALSE(write_settings(*shop.engine, {{"backup_path", Value::Text{join_path(elsewhere, "other")}}}, admin));
}

TEST(ScheduledBackups, DueByScheduleAndNewestMadeBackupServerOnceADay) {
  Shop shop;
  ServerTables& state = *shop.server.state;
  std::vector<std::shared_ptr<Engine>> engines{shop.engine};
  for (const char* name : {"Weekly", "Off", "Blocked"}) {
    auto made = create_administration(state, name, "nl", {shop.admin});
    ASSERT_TRUE(made) << render_error_body(made.error());
    engines.push_back(made->engine);
  }
  const std::string blocker = join_path(make_test_dir("blocker"), "a-file");
  ASSERT_TRUE(write_file_durably(blocker, "x"));
  set_backup_settings(*engines[0], "daily", Value{});
  set_backup_settings(*engines[1], "weekly", Value{});
  set_backup_settings(*engines[2], "off", Value{});
  set_backup_settings(*engines[3], "daily", Value::Text{blocker});  // its base cannot be made

  std::int64_t now = retention_test::at("2026-03-15T02:00:00Z");
  const std::int64_t t0 = now;
  BackupClock clock = [&now] { return now; };
  std::int64_t last = 0;
  auto pass = [&] {
    testing::internal::CaptureStderr();
    run_scheduled_backups(state, last, clock);
    return testing::internal::GetCapturedStderr();
  };
  auto counts = [&] {
    std::vector<std::size_t> out;
    for (auto& engine : engines) out.push_back(backup_rows(*engine).size());
    return out;
  };

  std::string err = pass();
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 0, 1}));
  EXPECT_EQ(last, t0);
  EXPECT_EQ(err, "administration 4: the scheduled backup failed: " + join_path(blocker, "4") + ": Not a directory\n");
  std::vector<BackupRowSeen> daily = backup_rows(*engines[0]);
  EXPECT_EQ(daily[0].kind, "scheduled");
  EXPECT_EQ(daily[0].state, "made");
  EXPECT_EQ(daily[0].at, t0);
  EXPECT_EQ(daily[0].path, join_path(state.dir, "backups/1/20260315T020000Z"));
  EXPECT_EQ(daily[0].size, Value(Value::Integer{static_cast<std::int64_t>(directory_size(daily[0].path))}));
  std::vector<BackupRowSeen> blocked = backup_rows(*engines[3]);
  EXPECT_EQ(blocked[0].state, "failed");
  EXPECT_EQ(blocked[0].path, join_path(blocker, "4"));
  EXPECT_TRUE(blocked[0].size.is_null());
  EXPECT_TRUE(path_exists(join_path(state.dir, "backups/server/20260315T020000Z/backup.json")));

  // A day less a microsecond later nothing is due but the administration whose backups
  // only failed.
  now = t0 + kDay - kMicro;
  EXPECT_NE(pass(), "");
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 0, 2}));
  EXPECT_EQ(last, t0);

  // A manual backup counts as the newest made one and postpones the scheduled one.
  now = t0 + kDay / 2;
  ASSERT_TRUE(backup_administration(state, 1, "manual", clock));
  now = t0 + kDay;
  pass();
  EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 1, 0, 3}));
  EXPECT_EQ(last, t0 + kDay);  // the server's own is due a day after the last
  now = t0 + kDay + kDay / 2;
  pass();
  EXPECT_EQ(counts(), (std::vector<std::size_t>{3, 1, 0, 4}));
  EXPECT_EQ(last, t0 + kDay);

  // Weekly: not at six days and 23 hours, at seven days exactly.
  now = t0 + 7 * kDay - kDay / 24;
  pass();
  EXPECT_EQ(counts()[1], 1u);
  now = t0 + 7 * kDay;
  pass();
  EXPECT_EQ(counts()[1], 2u);
  EXPECT_EQ(counts()[2], 0u);
  EXPECT_EQ(backup_rows(*engines[1]).back().kind, "scheduled");
}

// An owner's session and a bookkeeper's over HTTPS.
struct Served {
  Served() : live(shop.server.state) {
    const std::uint64_t keeper = shop.server.account("keeper@example.nl", false);
    bookkeeper = shop.server.session(keeper);
    ReadTransaction reader = begin_read(*shop.server.state->server, TransactionContext{});
    Value role = enum_value(reader.table_by_name("access")->table, "role", "bookkeeper");
    administration_test::insert_row(*shop.server.state->server, "access",
                                    {{"account", Value::Reference{keeper}},
                                     {"administration", Value::Reference{1}},
                                     {"role", std::move(role)}});
  }
  Reply backup(const std::string& authorization, std::string body = "not json") {
    return post(live.port(), "/a/1/actions/backup", std::move(body), authorization.substr(7), Protocol::Http2);
  }
  Shop shop;
  LiveServer live;
  std::string bookkeeper;  // "Bearer " + token
};

TEST(BackupAction, OwnerMakesABackupAndGetsItsRow) {
  Served s;
  const std::string offsite = make_test_dir("offsite");
  set_backup_settings(*s.shop.engine, "daily", Value::Text{offsite});

  // The body is never read.
  Reply made = s.backup(s.shop.owner);
  ASSERT_EQ(made.status, 200) << made.body;
  const boost::json::value answer = made.json();
  ASSERT_EQ(answer.as_object().size(), 1u);
  const boost::json::array& rows = answer.at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& member : rows[0].as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"table", "id", "row"}));
  EXPECT_EQ(rows[0].at("table"), "backup");
  const boost::json::object& row = rows[0].at("row").as_object();
  EXPECT_EQ(row.at("id"), rows[0].at("id"));
  EXPECT_EQ(row.at("kind"), "manual");
  EXPECT_EQ(row.at("state"), "made");
  const std::string path(row.at("path").as_string());
  EXPECT_EQ(path.rfind(join_path(offsite, "1") + "/", 0), 0u) << path;
  for (const char* entry : {"backup.json", "log", "pages", "attachments"})
    EXPECT_TRUE(path_exists(join_path(path, entry))) << entry;
  EXPECT_EQ(row.at("size"), static_cast<std::int64_t>(directory_size(path)));
  const boost::json::value description = boost::json::parse(*read_file(join_path(path, "backup.json")));
  std::vector<std::string> members;
  for (const auto& member : description.as_object()) members.emplace_back(member.key());
  EXPECT_EQ(members, (std::vector<std::string>{"of", "directory", "name", "language", "product", "version", "tx",
                                               "at", "code"}));
  EXPECT_EQ(description.at("of"), "administration");
  EXPECT_EQ(description.at("directory"), "1");
  EXPECT_EQ(description.at("name"), "Shop");
  EXPECT_EQ(description.at("language"), "nl");
  EXPECT_EQ(description.at("product"), "tarnivel");

  Reply refused = s.backup(s.bookkeeper);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json(), boost::json::parse(R"({"code":"role","params":{},"column":null})"));
  EXPECT_EQ(backup_rows(*s.shop.engine).size(), 1u);
}

TEST(BackupAction, PathsIntoTheServerAreIgnoredAndUnwritableOnesRefused) {
  Served s;
  const std::string& dir = s.shop.server.state->dir;
  set_backup_settings(*s.shop.engine, "daily", Value::Text{join_path(dir, "administrations")});
  Reply made = s.backup(s.shop.owner);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string path(made.json().at("rows").at(0).at("row").at("path").as_string());
  EXPECT_EQ(path.rfind(join_path(dir, "backups/1") + "/", 0), 0u) << path;

  // A chosen folder that cannot be written: the system's text goes to the server's own
  // output only, so that the answer does not probe the file system.
  ASSERT_TRUE(write_file_durably(join_path(parent_directory(dir), "a-file"), "x"));
  set_backup_settings(*s.shop.engine, "daily", Value::Text{join_path(parent_directory(dir), "a-file")});
  testing::internal::CaptureStderr();
  Reply failed = s.backup(s.shop.owner);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string why = join_path(join_path(parent_directory(dir), "a-file"), "1") + ": Not a directory";
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json(), boost::json::parse(R"({"code":"invalid","params":{"why":"the server cannot write there"},)"
                                              R"("column":"backup_path"})"));
  EXPECT_EQ(failed.body.find("Not a directory"), std::string::npos);
  EXPECT_EQ(err, "administration 1: the backup failed: " + why + "\n");
  std::vector<BackupRowSeen> rows = backup_rows(*s.shop.engine);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].state, "failed");
}

}  // namespace
}  // namespace tarnivel
