// server/state holds the one state of a server process (this file) and what the
// requests share of it: the server's own rows and their JSON, the request-time records
// (pace limits, pairing exchanges), exposure and the value context. Invariant: one shared
// handle serves every request, task and console command, and the request-time records
// live in memory only, one set per server state.
//
// The one state of a server process: the server directory, the release in force, the
// server's own database, the settings of the run, the shared schema rules and the open
// administrations. `open_server` builds it; from then on every request, background task
// and console command works on one shared handle of it.
//
// Server directory:
//   lock             the directory lock (platform/dir_lock.h), held by a living server
//   secret.key       exactly 32 bytes: the server's sealing key
//   tls/cert.pem     the certificate; its first certificate's SHA-256 is the fingerprint
//   tls/key.pem      its private key
//   server/          the server's own engine directory
//   administrations/ one engine directory per administration, named by the `directory`
//                    cell of its row in the server table `administration`
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/sealing.h"
#include "logic/core/logic_state.h"
#include "logic/registry/registry.h"
#include "logic/core/reference_conditions.h"
#include "logic/core/role_rights.h"
#include "release/release_document.h"
#include "server/state/api_state.h"
#include "server/state/server_memo.h"
#include "server/state/exposure.h"

namespace tarnivel {

struct Engine;
class RequestRecords;

// Who may reach the MCP endpoint and under which name the server has its certificate.
// Off and empty when the state is built; run_server sets them before anything is served.
struct ExposureSettings {
  McpExposure mcp = McpExposure::Off;
  std::vector<std::string> mcp_origins;
  std::optional<std::string> domain;
  std::optional<std::string> acme;
};

// What the release's client schema says, derived once per process and shared read-only
// by every thread and every administration: each role's rights, the columns the server
// fills itself (row writes from clients may not set them), and the conditions that a
// row referred to by a column must meet, checked by every administration's commits.
struct SchemaRules {
  RoleRights rights;
  AutoColumns auto_columns;
  std::shared_ptr<const ReferenceCheck> reference_check;
};

// Each role's rights, the auto columns and the reference conditions of client.schema
// ("tables", and the "columns" of "kinds" entries that name their "table").
SchemaRules derive_schema_rules(const Release& release);

// The map of open administrations, id to engine, behind the read-write lock "the
// administrations". Readers hold it only to look up or copy handles, writers only to
// insert or remove one entry.
class OpenAdministrations {
 public:
  std::shared_ptr<Engine> find(std::uint64_t id) const;
  // Replaces any engine kept under the id.
  void insert(std::uint64_t id, std::shared_ptr<Engine> engine);
  void remove(std::uint64_t id);
  // Every open administration, ascending by id.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Engine>>> snapshot() const;

 private:
  mutable std::shared_mutex lock_;
  std::map<std::uint64_t, std::shared_ptr<Engine>> map_;
};

class ServerTables final : public ApiState {
 public:
  ServerTables(std::string dir, Release release, std::shared_ptr<Engine> server, std::uint16_t port, bool dev,
               std::string certificate, SealingKey key, std::shared_ptr<const SchemaRules> rules);
  ~ServerTables() override;

  const std::string dir;  // as given on the command line
  const Release release;
  const std::shared_ptr<Engine> server;  // the engine directory `server`
  const std::uint16_t port;              // shown in the pairing address
  const bool dev_mode;                   // --dev
  const std::string certificate;         // SHA-256 hex of the first certificate of tls/cert.pem
  const SealingKey key;                  // secret.key
  const std::shared_ptr<const SchemaRules> rules;
  OpenAdministrations administrations;
  // Answers read from `server` until its next commit (server_memo.h).
  mutable ServerMemo memo{server.get()};
  // Written once by run_server before serving starts; read-only from then on.
  ExposureSettings exposure;
  // The folder below which an administration's owner may choose its backup folder (none:
  // nowhere), as the operator set it for the run. Shared with every administration's
  // commit hook; written once by run_server before serving starts.
  const std::shared_ptr<std::optional<std::string>> owner_backups = std::make_shared<std::optional<std::string>>();

  // What the middleware reads.
  bool dev() const override { return dev_mode; }
  const std::vector<std::string>& mcp_origins() const override { return exposure.mcp_origins; }
  bool has_accounts() const override;
  bool knows_session(const std::string* authorization) const override;
  std::optional<std::string> status_administrations(const std::string& authorization) const override;

  // The registry that actions, reports and the commit hooks of administrations opened
  // from here on come from. Tests substitute their own before anything is served;
  // read-only from then on.
  std::span<const Module> modules = MODULES;

  // What the business layer is lent: the release, the rights, the auto columns and the
  // registry.
  LogicState logic_state() const { return LogicState{release, rules->rights, rules->auto_columns, modules}; }

  // The answer of GET /release, made at the first call: the release does not change while
  // the process runs, and building it copies the whole client schema.
  const std::string& release_text() const;

 private:
  friend const std::shared_ptr<RequestRecords>& request_records(const ServerTables& state);

  mutable std::once_flag release_text_once_;
  mutable std::string release_text_;
  // The state's request-time records, found in their registry by the first request that
  // needs them: every later one (each signed-in request needs them) takes them from here.
  mutable std::once_flag records_once_;
  mutable std::shared_ptr<RequestRecords> records_;
};

// The open administration of that id, or null.
std::shared_ptr<Engine> read_administrations(const ServerTables& state, std::uint64_t id);

// Whether the server table `account` holds a row whose `administrator` and `active` are
// both true, read in a read transaction of its own. A release without the table has none.
bool has_accounts(Engine& server);

}  // namespace tarnivel
