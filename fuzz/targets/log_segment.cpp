// The log's segment files as an engine reads them when it opens: the bytes are the one
// segment of a log without a page file, which the opening verifies, replays or refuses
// (or cuts at a torn end). A fixture schema of one table: the shipped one is not needed
// to read a log.
#include <filesystem>
#include <fstream>

#include "engine/db/engine.h"
#include "engine/log/log_verify.h"
#include "fuzz_state.h"
#include "fuzz_target.h"
#include "server/administrations/open_server.h"
#include "types/stop.h"

namespace {

constexpr std::string_view kFixture = R"({"version": "1.0",
  "server": {"account": {"columns": {}}, "administration": {"columns": {}}, "access": {"columns": {}},
             "session": {"columns": {}}, "device": {"columns": {}}, "invitation": {"columns": {}},
             "pairing": {"columns": {}}, "onboarding_answer": {"columns": {}}},
  "tables": {"relation": {"columns": {"name": {"type": "Text"}, "amount": {"type": "Amount"}},
                          "indexes": {"name": {"on": "name"}}}}})";

}  // namespace

TARNIVEL_FUZZ_TARGET(log_segment) {
  static const tarnivel::Release release = tarnivel::fuzz::fixture_release(kFixture);
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(tarnivel::fuzz::scratch_dir()) / "engine";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "log", ec);
  {
    std::ofstream out(dir / "log" / "2026-03.log", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)tarnivel::verify_log((dir / "log").string());
  try {
    auto engine = tarnivel::open_engine(dir.string(), "administration", tarnivel::administration_schema(release));
  } catch (const tarnivel::Stop&) {
    // A log that cannot be replayed stops the opening, as it stops the server.
  }
}
