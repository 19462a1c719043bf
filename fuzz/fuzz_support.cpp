/*
 * Builds, on first use, the state that targets share: a table of entries by name, one temporary
 * directory, the release, engines inside that directory and a populated server. The shared objects
 * live in function-local statics, so the first call pays for the set-up and later calls reuse the
 * result, including whatever earlier inputs changed in it. Such statics are destroyed in the
 * reverse order of their completion, so the directory must be complete before anything that keeps
 * files open in it. A refused document, engine or row ends the process, so a target does not run
 * on half-built state.
 */
#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "crypto/digests.h"
#include "fuzz_target.h"

namespace tarnivel::fuzz {

// A local static rather than a global: registrations run from static initialisers in other source
// files, whose order is unspecified, and the map must exist for whichever comes first. Being a
// sorted map, it is walked in name order by the replay.
std::map<std::string, Entry>& registered_targets() {
  static std::map<std::string, Entry> targets;
  return targets;
}

// The result only gives the macro's static bool something to be initialised with. A second
// registration under the same name replaces the first.
bool register_target(const char* name, Entry entry) {
  registered_targets()[name] = entry;
  return true;
}

namespace {

struct Scratch {
  Scratch() {
    // The crypto library registers its exit-time cleanup on first use. Used here, before
    // any engine is opened, it is cleaned up after the engines, which still hash the meta
    // page of their last checkpoint when they close at exit.
    (void)sha256_hex(std::string_view());
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With TMPDIR=/var/t the pattern is
    // /var/t/tarnivel-fuzz-XXXXXX; mkdtemp overwrites the six X's in place, so it needs this
    // writable buffer, which afterwards holds the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnivel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    // The error code overload reports a failed removal in ec instead of throwing, as an exception
    // leaving a destructor would end the process.
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

}  // namespace

const std::string& scratch_dir() {
  static Scratch scratch;
  return scratch.dir;
}

std::string release_document_path() {
  // The quoted name is an environment variable, the bare one below a macro the build must define.
  // An empty variable falls back to the macro.
  if (const char* given = std::getenv("TARNIVEL_RELEASE_DOCUMENT"); given && *given) return given;
  return TARNIVEL_RELEASE_DOCUMENT;
}

}  // namespace tarnivel::fuzz

// ---- fuzz_state.h --------------------------------------------------------------------------

#include <cstdio>
#include <unordered_map>

#include "engine/db/engine.h"
#include "engine/catalogue/engine_error.h"
#include "fuzz_state.h"
#include "release/release_json.h"
#include "server/administrations/open_server.h"

namespace tarnivel::fuzz {

namespace {

// abort runs no static destructors, so the scratch directory stays on disk after a failed set-up.
[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "fuzz set-up: %s\n", why.c_str());
  std::abort();
}

}  // namespace

const Release& shipped_release() {
  static const Release release = [] {
    const std::string path = release_document_path();
    auto document = read_release_json(path);
    if (!document) give_up(document.error());
    auto read = read_release_document(compact_json(*document), path);
    if (!read) give_up(read.error());
    return std::move(*read);
  }();
  return release;
}

// Nothing is cached here: each call parses again, so a target keeps the result in a static of its
// own.
Release fixture_release(std::string_view document) {
  auto read = read_release_document(document, "a fuzz fixture");
  if (!read) give_up(read.error());
  return std::move(*read);
}

std::shared_ptr<Engine> fuzz_engine(std::string_view name, const Release& release) {
  const std::string& dir = scratch_dir();  // made first, so that it goes after the engines
  static std::unordered_map<std::string, std::shared_ptr<Engine>> engines;
  // The name alone is the key: a later call with the same name gets the engine already open, and
  // its release argument is not looked at.
  auto& engine = engines[std::string(name)];
  if (!engine) {
    auto opened = open_engine(dir + "/" + std::string(name), "administration", administration_schema(release));
    if (!opened) give_up("engine " + std::string(name) + ": " + engine_error_text(opened.error()));
    engine = *opened;
  }
  return engine;
}

}  // namespace tarnivel::fuzz

// ---- the served state ------------------------------------------------------------------------

#include "crypto/codes.h"
#include "engine/db/commit.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "server/administrations/administrations.h"
#include "server/http/tls_setup.h"
#include "server/state/account_rows.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel::fuzz {

namespace {

// Writes one row in a transaction of its own and hands back its id only once the commit has
// succeeded, so the caller can put that id in a reference cell of a later row.
std::uint64_t add_server_row(Engine& server, std::string_view table, std::vector<std::pair<std::string_view, Value>> cells) {
  WriteTransaction w = begin_write(server, TransactionContext{});
  std::optional<FoundTable> found = w.table_by_name(table);
  if (!found) give_up("no server table " + std::string(table));
  std::uint64_t id = add_row(w, found->number, row_from_named_values(found->table, std::move(cells)));
  auto done = commit(std::move(w));
  if (!done) give_up("server row: " + engine_error_text(done.error()));
  return id;
}

}  // namespace

std::shared_ptr<ServerTables> fuzz_server() {
  static const std::shared_ptr<ServerTables> state = [] {
    // Calling scratch_dir() inside this initialiser completes the directory before the server
    // state, so at exit the state is released first.
    const std::string dir = scratch_dir() + "/server";
    if (!make_directories(join_path(dir, "administrations"))) give_up("server directory");
    if (auto tls = make_self_signed_certificate(dir, true); !tls) give_up(tls.error());
    auto key = random_bytes();
    if (!write_private_file(join_path(dir, "secret.key"),
                            std::string_view(reinterpret_cast<const char*>(key.data()), key.size())))
      give_up("secret.key");
    auto opened = open_server(dir, shipped_release(), true, 4730);
    if (!opened) give_up(opened.error());
    std::shared_ptr<ServerTables> served = *opened;
    Engine& server = *served->server;
    const std::int64_t now = system_now_micros();
    const std::uint64_t account = add_server_row(
        server, "account",
        {{"email", Value::Checked{"fuzz@example.nl"}},
         {"password", Value::Password{"$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA"}},
         {"administrator", Value::Boolean{true}},
         {"active", Value::Boolean{true}}});
    if (!create_administration(*served, "Fuzz", "nl", {account})) give_up("administration");
    // Each session gets its own device, committed first because the session refers to its id: 64
    // rounds add 128 rows to the one account. The rows hold digests, while a request presents the
    // plain text, FUZZ-SESSION-0 up to FUZZ-SESSION-63.
    for (int n = 0; n < kFuzzSessions; ++n) {
      const std::uint64_t device = add_server_row(server, "device",
                                                  {{"name", Value::Text{"fuzz"}},
                                                   {"secret", token_digest("FUZZ-DEVICE-" + std::to_string(n))},
                                                   {"account", Value::Reference{account}},
                                                   {"paired", Value::Timestamp{now}},
                                                   {"seen", Value::Timestamp{now}}});
      add_server_row(server, "session",
                     {{"account", Value::Reference{account}},
                      {"device", Value::Reference{device}},
                      {"token", token_digest("FUZZ-SESSION-" + std::to_string(n))},
                      {"created", Value::Timestamp{now}},
                      {"seen", Value::Timestamp{now}}});
    }
    return served;
  }();
  return state;
}

}  // namespace tarnivel::fuzz
