/*
 * Turns the text of a seed into a SeedFile, checks that against a release, and supplies the
 * fallback name and the caller for writing it. read_seed_file loads the bytes and hands them to
 * parse_seed_file, which sorts the rows into a server and an administration batch without knowing
 * any tables. Table names, columns and values are first tested in check_seed, so a seed that
 * parses can still be refused there. Nothing here writes to an engine.
 */
#include "release/seed_file.h"

#include <boost/json.hpp>

#include "platform/files.h"
#include "release/release_document.h"
#include "release/release_json.h"
#include "types/identifiers.h"
#include "types/utf8.h"

namespace tarnivel {
namespace {

constexpr std::string_view kServerTablePrefix = "server.";

}  // namespace

std::expected<SeedFile, std::string> parse_seed_file(std::string_view text, const std::string& path) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(path + ": " + parsed.error());
  boost::json::object* top = parsed->if_object();
  if (!top) return std::unexpected(std::string("a seed is an object, table \u2192 rows"));

  SeedFile seed;
  if (const boost::json::value* onboarding = top->if_contains("onboarding")) {
    if (!onboarding->is_object()) return std::unexpected(std::string("onboarding: question \u2192 option"));
    seed.answers = onboarding->get_object();
  }
  // The settings row's name and language are read before the rows are moved out below.
  if (const boost::json::value* settings = top->if_contains("settings"); settings && settings->is_array()) {
    const boost::json::array& rows = settings->get_array();
    if (!rows.empty()) {
      if (const boost::json::value* name = json_member(rows.front(), "name"); name && name->is_string()) {
        std::string_view text(name->get_string().data(), name->get_string().size());
        // Trimming only decides whether there is a name. The stored text keeps its white space: "
        // Main " stays " Main ", while " " leaves the name unset.
        if (!trim_white_space(text).empty()) seed.name = std::string(text);
      }
      if (const boost::json::value* language = json_member(rows.front(), "language");
          language && language->is_string())
        seed.language = std::string(language->get_string().data(), language->get_string().size());
    }
  }

  // The rows are moved out of the parsed document, not copied: a copy held a large seed
  // twice and took as long as the parse.
  for (auto& member : *top) {
    std::string name(member.key().data(), member.key().size());
    if (name == "onboarding") continue;
    boost::json::array* rows = member.value().if_array();
    if (!rows) return std::unexpected(name + ": a list of rows");
    // "server.account" goes to the server batch as "account"; a bare "server" lacks the dot and
    // counts as an administration table.
    if (name.size() >= kServerTablePrefix.size() && name.starts_with(kServerTablePrefix))
      seed.server_rows.emplace_back(name.substr(kServerTablePrefix.size()), std::move(*rows));
    else
      seed.administration_rows.emplace_back(std::move(name), std::move(*rows));
  }
  return seed;
}

std::expected<SeedFile, std::string> read_seed_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(path + ": " + bytes.error());
  // Tested before parsing, so bad bytes give this message and not one of the JSON reader's.
  if (!is_valid_utf8(*bytes)) return std::unexpected(path + ": stream did not contain valid UTF-8");
  return parse_seed_file(*bytes, path);
}

std::string seed_fallback_name(const Release& release, std::string_view language) {
  const boost::json::value* words = json_member(json_member(*release.client, "words"), language);
  if (const boost::json::value* product = json_member(words, "app.product"); product && product->is_string())
    return std::string(product->get_string().data(), product->get_string().size());
  return release.product;
}

TransactionContext seed_caller_context(const Release& release) {
  TransactionContext context;
  for (const auto& [role, included] : release.roles) context.roles.push_back(role);
  context.reason = "seed";
  context.account = 0;
  context.origin = Origin::Import;
  return context;
}

std::expected<void, std::string> check_seed(const SeedFile& seed, const Release& release) {
  // The roles come from the caller that writes seed rows, so restricted columns are judged as they
  // will be at writing. Server rows go first: with faults in both batches, only the server's is
  // reported.
  const std::vector<std::string> roles = seed_caller_context(release).roles;
  if (auto server = check_row_batch(release.server_tables, roles, seed.server_rows); !server)
    return std::unexpected("server." + server.error());
  return check_row_batch(release.tables, roles, seed.administration_rows);
}

}  // namespace tarnivel
