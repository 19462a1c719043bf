// The taxi import of an on-board computer's export (bct.csv): the bytes as the uploaded
// file, imported in a write transaction that is dropped afterwards. A fixture release:
// the shipped release has no taxi rides of an on-board computer.
#include <boost/json.hpp>

#include <fstream>

#include "crypto/sha256.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "fuzz_state.h"
#include "fuzz_target.h"
#include "logic/core/logic_state.h"
#include "logic/core/module.h"
#include "logic/core/role_rights.h"
#include "logic/transport/taxi_bct_import.h"
#include "platform/files.h"
#include "types/hex.h"

namespace {

// A ride's driver refers to a relation, not to the driver table; that table links a relation to
// its taxi_card. The lookup index on rides is by bct_ride.
constexpr std::string_view kFixture = R"({"version": "1.0",
  "server": {"account": {"columns": {}}, "administration": {"columns": {}}, "access": {"columns": {}},
             "session": {"columns": {}}, "device": {"columns": {}}, "invitation": {"columns": {}},
             "pairing": {"columns": {}}, "onboarding_answer": {"columns": {}}},
  "tables": {
    "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
    "relation": {"columns": {"name": {"type": "Text"}}},
    "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
      "size": {"type": "Integer"}, "media_type": {"type": "MediaType"}, "attached_to": {"type": "AnyReference"},
      "role": {"type": "Enum", "values": ["upload", "pdf", "export"], "required": true, "default": "upload"}}},
    "object": {"columns": {"name": {"type": "Text"}, "licence_plate": {"type": "Text"}, "bct_serial": {"type": "Code"}}},
    "driver": {"columns": {"relation": {"type": "Reference", "table": "relation"}, "taxi_card": {"type": "Code"}}},
    "ride": {"columns": {"start": {"type": "Timestamp"}, "end": {"type": "Timestamp"}, "fare": {"type": "Amount"},
      "distance": {"type": "Distance"}, "duration": {"type": "Duration"},
      "state": {"type": "Enum", "values": ["planned", "driven", "invoiced"]},
      "bct_ride": {"type": "Code"}, "bct_registered": {"type": "Boolean"},
      "vehicle": {"type": "Reference", "table": "object"}, "driver": {"type": "Reference", "table": "relation"}},
      "indexes": {"bct_ride": {"on": "bct_ride"}}}}})";

}  // namespace

// Each input is written as a pending file named by its hash, and the import receives only that
// hash as its argument. The write transaction then ends without a commit and the file is removed,
// so neither rows nor upload are left for the next input.
TARNIVEL_FUZZ_TARGET(taxi_import) {
  // These statics are built on the first call, in this order, because logic is made from the three
  // before it. They then serve every later input.
  static const tarnivel::Release release = tarnivel::fuzz::fixture_release(kFixture);
  static const tarnivel::RoleRights rights;
  static const tarnivel::AutoColumns auto_columns;
  static const tarnivel::LogicState logic{release, rights, auto_columns, {}};
  std::shared_ptr<tarnivel::Engine> engine = tarnivel::fuzz::fuzz_engine("taxi", release);

  const std::string_view bytes = tarnivel::fuzz::text_of(data, size);
  // The digest gives 64 hex digits, usable as a file name whatever the input holds. The same text
  // goes into the arguments below, so the two must stay equal.
  const std::string hash = tarnivel::to_hex(tarnivel::sha256(bytes));
  (void)tarnivel::make_directories(engine->pending_dir);
  const std::string path = engine->pending_dir + "/" + hash;
  {
    // Binary mode keeps the bytes as they were hashed. The block closes the stream, which flushes
    // it, before the import runs; without it the tail of the file could still sit in the buffer.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  boost::json::object arguments;
  arguments["file"] = hash;
  {
    // The inner block ends the transaction before the file is removed.
    tarnivel::WriteTransaction transaction = tarnivel::begin_write(*engine, tarnivel::TransactionContext{});
    // The call is declared after the transaction, logic and arguments it is given, so it is
    // destroyed before them.
    tarnivel::ActionCall call{std::nullopt, transaction, logic, arguments, 20'600};
    (void)tarnivel::import_bct(call);
  }  // dropped: nothing is committed
  (void)tarnivel::remove_file(path);
}
