// release holds the product definition the server runs: the release document (this
// file), its tables, client schema, migrations and sources, and the writing of its
// shipped rows and of seed files into an engine. Invariant: a release is read and checked
// whole before anything uses it, and it reaches an engine only through write
// transactions; nothing here includes logic or server.
//
// The release document: the product definition the server runs, read once at start
// from the end of the executable or from a file named on the command line.
//
// Trailer of an executable that carries a release (the last 16 bytes decide):
//
//   [len-16-n, len-16)  n bytes   the release document, UTF-8 JSON
//   [len-16, len-8)     8 bytes   n, unsigned 64-bit little-endian
//   [len-8, len)        8 bytes   the ASCII magic "TNRELEAS"
//
// A file shorter than 16 bytes, one whose last 8 bytes are not the magic, and one whose
// n exceeds len - 16 carry no release.
//
// The document is one JSON object: "version" (text "major.minor", required), "product"
// (text), "from" (non-null: the release carries a migration), "migration" (see
// migrations.h), "tables" and "server" (table name -> definition, see release_tables.h),
// "rows" (the shipped rows, kept as JSON) and "client" (the client's half, see
// client_schema.h).
//
// Release files beside a release file: the entries of its directory named a version
// followed by ".json" (1.0.json, 1.1.json); the name gives such a file's version, and
// the migrations of those not above the given file's version make its chain.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

#include "engine/catalogue/catalogue.h"
#include "release/client_schema.h"
#include "release/migrations.h"
#include "release/release_json.h"

namespace tarnivel {

// Built once by read_release, immutable afterwards, shared read-only by every thread.
struct Release {
  Version version;
  std::string product;                              // empty when the document has none
  std::vector<Table> tables;                        // administration tables, document order
  std::vector<ReleaseMigration> migrations;         // administrations', oldest version first
  std::vector<Table> server_tables;                 // the server's own tables, document order
  std::vector<ReleaseMigration> server_migrations;  // the server engine's, oldest first
  JsonRef client_catalogue = json_null_ref();       // {"tables": ..., "server": ...} as written
  JsonRef client = json_null_ref();                 // the document's "client" (null when absent)
  JsonRef rows = json_null_ref();                   // the document's "rows" ({} when absent)
  std::map<std::string, std::vector<std::string>, std::less<>> roles;  // role -> included roles
  std::map<std::string, ActionRule, std::less<>> actions;
  std::map<std::string, std::string, std::less<>> kinds;  // kind -> its table
  std::vector<std::string> reports;                       // report names, document order
  JsonRef onboarding = json_null_ref();                   // client.schema.onboarding (null when absent)
  JsonRef headers = json_null_ref();                      // client.headers ({} when absent)
  std::map<std::string, std::vector<std::string>, std::less<>> private_columns;  // server table -> columns
};

// "major.minor", both decimal numbers 0..65535 (a leading "+" allowed); else none.
std::optional<Version> parse_release_version(std::string_view text);

// The part of the release a client draws its screens from, as JSON text:
//   {"version": "major.minor", "product": text,
//    "catalogue": {"tables": ..., "server": ...}, "client": the document's "client" or null}
// The parts are copied as the document holds them (private server columns keep their
// definitions); the shipped rows and the migrations are never in it.
std::string release_answer(const Release& release);

// The document bytes an executable's trailer carries; none when it carries none.
std::optional<std::string_view> find_embedded_document(std::string_view file);
// The 16 bytes that follow a document of `length` bytes.
std::string release_trailer(std::uint64_t length);
// The length of the file without the release it carries (the whole file when none).
std::size_t program_length(std::string_view file);

// Builds the record from a parsed document and the migrations its reader collected.
std::expected<Release, std::string> read_release(boost::json::value document, Version version,
                                                 std::vector<ReleaseMigration> migrations,
                                                 std::vector<ReleaseMigration> server_migrations);

// A document carried alone (the executable's): its own migration only. `where` names
// the carrier in messages ("the release in " + where + ": ...").
std::expected<Release, std::string> read_release_document(std::string_view bytes, const std::string& where);

// The release carried at the end of the file at `path`: none, a release, or an error text.
std::expected<std::optional<Release>, std::string> read_embedded_release(const std::string& path);

// A release file with the migrations of the release files beside it.
std::expected<Release, std::string> read_release_file(const std::string& path);

struct ReleaseFileList {
  // (version, path), ascending by version, then path.
  std::vector<std::pair<Version, std::string>> files;
  // The system's text for each entry of the directory that could not be read.
  std::vector<std::string> unreadable;
};

// The release files in `directory` whose version is not above `version`. An entry that
// cannot be read is passed over and named in `unreadable`; the entries after it still
// count. Fails only when the directory cannot be listed.
std::expected<ReleaseFileList, std::string> list_release_files(const std::string& directory, Version version);
// The same over the entries of a listing of `directory`.
ReleaseFileList release_files_among(const std::string& directory, const std::vector<ListedEntry>& entries,
                                 Version version);

// The release the server runs: from `release_file` when given, else the one carried by
// `executable`.
std::expected<Release, std::string> load_release(const std::optional<std::string>& release_file,
                                                 const std::string& executable);
// The same, with the path of the running executable.
std::expected<Release, std::string> load_release(const std::optional<std::string>& release_file);

}  // namespace tarnivel
