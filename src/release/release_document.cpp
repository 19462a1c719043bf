/*
 * Loads the release a server runs, either from a JSON file or from the document carried by an
 * executable, and builds the typed Release from it. The two ways differ in their migrations: a
 * file gathers those of the release files beside it up to its own version, a carried document has
 * at most its own. Both end in read_release, which reads the typed parts first and then moves the
 * parts kept as JSON out of the document. The functions for the trailer define the layout by which
 * a document is found at the end of a file or section.
 */
#include "release/release_document.h"

#include <boost/json.hpp>
#include <elf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "release/release_carrier.h"
#include "release/release_tables.h"
#include "types/decimal.h"
#include "types/utf8.h"
#include "types/json_text.h"

namespace tarnivel {

namespace {

constexpr std::string_view kMagic = "TNRELEAS";
// Eight bytes of document length, lowest byte first, then the eight bytes of kMagic.
// find_embedded_document, release_trailer and read_carried_document each rely on this layout and
// have to change together.
constexpr std::size_t kTrailerSize = 16;

// The server keeps its own facts in these tables; a release must define them.
constexpr std::array<std::string_view, 8> kRequiredServerTables = {
    "account", "administration", "access", "session", "device", "invitation", "pairing", "onboarding_answer"};

// Each half of a version must fit in 16 bits: 65535 is accepted, 65536 is refused instead of
// wrapping to 0 in the cast.
std::optional<std::uint16_t> parse_version_number(std::string_view text) {
  std::optional<std::uint64_t> number = parse_decimal_u64(text);
  if (!number || *number > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

// A missing version, one that is not a text and one that does not parse all give none, and the
// callers refuse each with the same message.
std::optional<Version> document_version(const boost::json::value& document) {
  const auto* version = json_member(document, "version");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return parse_release_version(std::string_view(version->get_string().data(), version->get_string().size()));
}

// Only the presence of a "from" that is not null counts here, not its value. Without it the
// callers never look at the document's "migration".
bool carries_migration(const boost::json::value& document) {
  const auto* from = json_member(document, "from");
  return from != nullptr && !from->is_null();
}

// Reads one table section ("tables" or "server") under its context word.
std::expected<std::vector<Table>, std::string> read_table_section(const boost::json::value& document,
                                                                  std::string_view key, std::string_view context) {
  std::vector<Table> tables;
  const auto* section_value = json_member(document, key);
  const auto* section = section_value ? section_value->if_object() : nullptr;
  // A missing section, or one that is not an object, reads as no tables and is no error here. For
  // the server's section, read_release then refuses because the required tables are absent.
  if (section == nullptr) return tables;
  tables.reserve(section->size());
  for (const auto& entry : *section) {
    auto table = read_table_def(context, std::string_view(entry.key().data(), entry.key().size()), entry.value());
    if (!table) return std::unexpected(table.error());
    tables.push_back(std::move(*table));
  }
  return tables;
}


}  // namespace

// The two sides of the first dot are separate whole numbers, not a decimal fraction: "1.10" is
// major 1 and minor 10. A text without a dot is no version.
std::optional<Version> parse_release_version(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = parse_version_number(text.substr(0, dot));
  auto minor = parse_version_number(text.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return Version{*major, *minor};
}

// The result is a view into `file` and lives only as long as those bytes. In a file of 116 bytes
// whose trailer says 60, room is 100 and the document is the 60 bytes from offset 40.
std::optional<std::string_view> find_embedded_document(std::string_view file) {
  if (file.size() < kTrailerSize) return std::nullopt;
  if (file.substr(file.size() - kMagic.size()) != kMagic) return std::nullopt;
  std::uint64_t n = 0;
  // The cast to unsigned char comes before the widening: a byte such as 0x80 held in a signed char
  // would otherwise set all the higher bits of n.
  for (std::size_t i = 0; i < 8; ++i)
    n |= static_cast<std::uint64_t>(static_cast<unsigned char>(file[file.size() - kTrailerSize + i])) << (8 * i);
  const std::uint64_t room = file.size() - kTrailerSize;
  // Checked before room - n is formed, which would wrap for a longer length. A length equal to
  // room is valid: the bytes then hold a document and its trailer with nothing before them.
  if (n > room) return std::nullopt;
  return file.substr(static_cast<std::size_t>(room - n), static_cast<std::size_t>(n));
}

// The counterpart of find_embedded_document, to be written directly after the document. A length
// of 300 (0x12C) gives the bytes 2C 01, six zero bytes and then kMagic.
std::string release_trailer(std::uint64_t length) {
  std::string out(kTrailerSize, '\0');
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  std::memcpy(out.data() + 8, kMagic.data(), kMagic.size());
  return out;
}

// The offset at which an appended document begins, or the whole size when there is none: 116 bytes
// with a document of 60 give 116 - 16 - 60 = 40. It looks at the end of the bytes only, not at ELF
// sections.
std::size_t program_length(std::string_view file) {
  auto document = find_embedded_document(file);
  if (!document) return file.size();
  return file.size() - kTrailerSize - document->size();
}

// The document is taken by value because its larger parts are moved out at the end. The migrations
// come from the caller, already in order, and are stored as given; a document's own "migration" is
// not read here.
std::expected<Release, std::string> read_release(boost::json::value document, Version version,
                                                 std::vector<ReleaseMigration> migrations,
                                                 std::vector<ReleaseMigration> server_migrations) {
  Release release;
  auto tables = read_table_section(document, "tables", "administration");
  if (!tables) return std::unexpected(tables.error());
  auto server_tables = read_table_section(document, "server", "server");
  if (!server_tables) return std::unexpected(server_tables.error());
  // Only the names are compared; the columns of these tables are not checked here. The first one
  // lacking, in the order of the array, is named in the refusal.
  for (std::string_view required : kRequiredServerTables) {
    const bool present = std::any_of(server_tables->begin(), server_tables->end(),
                                     [&](const Table& t) { return t.name == required; });
    if (!present)
      return std::unexpected("the release's server tables lack " + std::string(required) +
                             ", which the server keeps its own facts in");
  }
  release.tables = std::move(*tables);
  release.server_tables = std::move(*server_tables);

  const boost::json::value* client = json_member(document, "client");
  const boost::json::value* schema = json_member(client, "schema");
  if (const auto* roles = json_object_member(schema, "roles"))
    for (const auto& entry : *roles) release.roles[std::string(key_of(entry))] = read_role_includes(entry.value());
  if (const auto* actions = json_object_member(schema, "actions"))
    for (const auto& entry : *actions)
      release.actions[std::string(key_of(entry))] = read_action_rule(key_of(entry), entry.value());
  // A kind for which read_kind_table finds no table gets no entry, so a look-up in release.kinds
  // misses it and does not return an empty name.
  if (const auto* kinds = json_object_member(schema, "kinds"))
    for (const auto& entry : *kinds)
      if (auto table = read_kind_table(entry.value())) release.kinds[std::string(key_of(entry))] = std::move(*table);

  if (const auto* product = json_member(document, "product"); product != nullptr && product->is_string())
    release.product.assign(product->get_string().data(), product->get_string().size());

  // Only the names of the reports are kept in typed form; their definitions stay in the client
  // JSON.
  if (const auto* reports = json_object_member(schema, "reports"))
    for (const auto& entry : *reports) release.reports.emplace_back(key_of(entry));
  if (const auto* onboarding = json_member(schema, "onboarding")) release.onboarding = make_json_ref(*onboarding);
  if (const auto* headers = json_object_member(client, "headers"))
    release.headers = make_json_ref(*headers);
  else
    release.headers = make_json_ref(boost::json::object());

  // The sections are copied, not moved, and a missing one is stored as null, so the catalogue has
  // both keys in every case.
  boost::json::object catalogue;
  const auto* tables_section = json_member(document, "tables");
  const auto* server_section = json_member(document, "server");
  catalogue["tables"] = tables_section ? *tables_section : boost::json::value(nullptr);
  catalogue["server"] = server_section ? *server_section : boost::json::value(nullptr);
  release.client_catalogue = make_json_ref(std::move(catalogue));

  if (const auto* server_tables_schema = json_object_member(json_member(schema, "server"), "tables"))
    for (const auto& entry : *server_tables_schema)
      release.private_columns[std::string(key_of(entry))] = read_private_columns(entry.value());

  // What is kept whole as JSON is taken out of the document last, once the typed parts
  // have been read from it.
  if (auto* object = document.if_object()) {
    // This moves away the value that `client` and `schema` point into, so neither may be used from
    // here on. The headers and the onboarding were copied out above and are not affected.
    if (auto* c = object->if_contains("client")) release.client = make_json_ref(std::move(*c));
    if (auto* r = object->if_contains("rows"))
      release.rows = make_json_ref(std::move(*r));
    else
      release.rows = make_json_ref(boost::json::object());
  } else {
    release.rows = make_json_ref(boost::json::object());
  }

  release.version = version;
  release.migrations = std::move(migrations);
  release.server_migrations = std::move(server_migrations);
  return release;
}

// `where` serves only to say in a parse error which file the bytes came from. Each migration list
// gets one entry when the document has a "from" and stays empty otherwise.
std::expected<Release, std::string> read_release_document(std::string_view bytes, const std::string& where) {
  auto document = parse_json_text(bytes);
  if (!document) return std::unexpected("the release in " + where + ": " + document.error());
  auto version = document_version(*document);
  if (!version) return std::unexpected(std::string("a release names its version"));
  std::vector<ReleaseMigration> migrations;
  std::vector<ReleaseMigration> server_migrations;
  if (carries_migration(*document)) {
    auto read = read_migration(*document, *version);
    if (!read) return std::unexpected(read.error());
    migrations.push_back(std::move(read->administration));
    server_migrations.push_back(std::move(read->server));
  }
  return read_release(std::move(*document), *version, std::move(migrations), std::move(server_migrations));
}

namespace {

// `count` bytes at `offset` of the file, as text.
std::expected<std::string, std::string> read_bytes(const File& file, std::uint64_t offset, std::uint64_t count) {
  // The buffer is allocated at full size before anything is read, so callers must first check a
  // count taken from the file against the file's size; a corrupt length could otherwise ask for an
  // enormous allocation.
  std::string bytes(static_cast<std::size_t>(count), '\0');
  if (auto read = file.read_at(offset, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())); !read)
    return std::unexpected(read.error());
  return bytes;
}

// The contents of the section kReleaseSection of a 64-bit little-endian ELF file of
// `size` bytes; none when the file is no such ELF file or has no such section. Every
// offset and length is checked against the file's size before it is read.
std::expected<std::optional<std::string>, std::string> read_release_section(const File& file, std::uint64_t size) {
  Elf64_Ehdr header;
  if (size < sizeof header) return std::optional<std::string>{};
  auto head = read_bytes(file, 0, sizeof header);
  if (!head) return std::unexpected(head.error());
  std::memcpy(&header, head->data(), sizeof header);
  // The fields are used as stored, without swapping bytes, hence the test for little-endian data.
  // The entry size must match because the table is indexed by sizeof(Elf64_Shdr). The last test
  // also turns away a file with no section headers, since every index is >= 0.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shstrndx >= header.e_shnum)
    return std::optional<std::string>{};
  const std::uint64_t table_size = std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  // Written as a subtraction because e_shoff + table_size could wrap around; the first test keeps
  // the subtraction itself from doing so. With size 1000 and e_shoff 900, a table of 128 bytes
  // exceeds the 100 left and the file counts as having no section.
  if (header.e_shoff > size || table_size > size - header.e_shoff) return std::optional<std::string>{};
  auto table = read_bytes(file, header.e_shoff, table_size);
  if (!table) return std::unexpected(table.error());
  // The header is copied out because the bytes of a string need not be aligned for an Elf64_Shdr.
  // The index must be below e_shnum; nothing checks it here.
  auto section = [&table](std::size_t i) {
    Elf64_Shdr out;
    std::memcpy(&out, table->data() + i * sizeof out, sizeof out);
    return out;
  };
  auto contents = [&](const Elf64_Shdr& s) -> std::expected<std::optional<std::string>, std::string> {
    // A SHT_NOBITS section occupies no bytes in the file, so its offset and size describe nothing
    // that could be read.
    if (s.sh_type == SHT_NOBITS || s.sh_offset > size || s.sh_size > size - s.sh_offset)
      return std::optional<std::string>{};
    auto bytes = read_bytes(file, s.sh_offset, s.sh_size);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::string>{std::move(*bytes)};
  };
  // Section names are offsets into this string table, so without it no section can be identified;
  // the error or the none is handed on as it is.
  auto names = contents(section(header.e_shstrndx));
  if (!names || !*names) return names;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    // An offset beyond the name table would point outside the buffer. A name that lacks its
    // terminator at the table's end still stops there, because c_str() ends in a null byte.
    if (s.sh_name >= (*names)->size()) continue;
    if (std::string_view((*names)->c_str() + s.sh_name) == kReleaseSection) return contents(s);
  }
  return std::optional<std::string>{};
}

}  // namespace

// In an ELF executable, the section that carries it (which strip keeps); in any other
// file, the trailer and the document it announces at its end, read without reading the
// program before them; none when the file carries none.
std::expected<std::optional<std::string>, std::string> read_carried_document(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  auto section = read_release_section(*file, *size);
  if (!section) return std::unexpected(section.error());
  // Once the section exists, it alone decides: if its last 16 bytes are no valid trailer the
  // answer is none, and the end of the file is not tried. The document is copied because the view
  // points into the local section.
  if (*section) {
    std::optional<std::string_view> document = find_embedded_document(**section);
    if (!document) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(*document)};
  }
  // Reached also by an ELF file without the section, so a document appended to such a file is
  // found too.
  if (*size < kTrailerSize) return std::optional<std::string>{};
  std::string tail(kTrailerSize, '\0');
  if (auto read = file->read_at(*size - kTrailerSize, std::span(reinterpret_cast<std::uint8_t*>(tail.data()), tail.size()));
      !read)
    return std::unexpected(read.error());
  if (tail.substr(8) != kMagic) return std::optional<std::string>{};
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(tail[i])) << (8 * i);
  // This bounds both the allocation and the subtraction in the offset below. For a file of 1000
  // bytes and n = 200 the document starts at 1000 - 16 - 200 = 784.
  if (n > *size - kTrailerSize) return std::optional<std::string>{};
  std::string document(static_cast<std::size_t>(n), '\0');
  if (auto read = file->read_at(*size - kTrailerSize - n,
                                std::span(reinterpret_cast<std::uint8_t*>(document.data()), document.size()));
      !read)
    return std::unexpected(read.error());
  return std::optional<std::string>{std::move(document)};
}

// A file that carries nothing is a success holding none, kept apart from a failure to read it, so
// that load_release can explain each in its own words.
std::expected<std::optional<Release>, std::string> read_embedded_release(const std::string& path) {
  auto document = read_carried_document(path);
  if (!document) return std::unexpected(path + ": " + document.error());
  if (!*document) return std::optional<Release>{};
  auto release = read_release_document(**document, path);
  if (!release) return std::unexpected(release.error());
  return std::optional<Release>{std::move(*release)};
}

// Works on a listing already made and opens no file. The version comes from the name alone, and
// files newer than `version` are left out while one equal to it is kept.
ReleaseFileList release_files_among(const std::string& directory, const std::vector<ListedEntry>& entries,
                                 Version version) {
  ReleaseFileList out;
  for (const ListedEntry& entry : entries) {
    if (!entry) {
      out.unreadable.push_back(entry.error());
      continue;
    }
    const std::string& name = *entry;
    if (!is_valid_utf8(name) || !name.ends_with(".json")) continue;
    // The 5 is the length of ".json": "1.2.json" is parsed as "1.2". A name such as "notes.json"
    // gives no version and is passed over without a report.
    auto entry_version = parse_release_version(std::string_view(name).substr(0, name.size() - 5));
    if (!entry_version || *entry_version > version) continue;
    out.files.emplace_back(*entry_version, join_path(directory, name));
  }
  // The order is oldest version first, which is the order of the migration chain built from it.
  // The path settles equal versions, so the result does not depend on how the directory was
  // listed.
  std::sort(out.files.begin(), out.files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return std::filesystem::path(a.second).compare(std::filesystem::path(b.second)) < 0;
  });
  return out;
}

std::expected<ReleaseFileList, std::string> list_release_files(const std::string& directory, Version version) {
  auto entries = list_directory_entries(directory);
  if (!entries) return std::unexpected(entries.error());
  return release_files_among(directory, *entries, version);
}

std::expected<Release, std::string> read_release_file(const std::string& path) {
  auto document = read_release_json(path);
  if (!document) return std::unexpected(document.error());
  auto version = document_version(*document);
  if (!version) return std::unexpected(std::string("a release names its version"));

  std::string directory = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path; the files beside it are then in the current
  // directory.
  if (directory.empty()) directory = ".";
  auto listed = list_release_files(directory, *version);
  if (!listed) return std::unexpected(listed.error());
  // A migration in an unreadable entry may be missing from the chain; the open of an
  // engine that needs it says so, and this line says why.
  for (const std::string& unreadable : listed->unreadable)
    error_line("an entry of " + directory + " cannot be read and is passed over: " + unreadable);
  const auto& files = listed->files;

  std::vector<ReleaseMigration> migrations;
  std::vector<ReleaseMigration> server_migrations;
  for (const auto& [file_version, file_path] : files) {
    std::expected<ReleaseMigrations, std::string> read = ReleaseMigrations{};
    // An entry of this release's own version stands for the document already parsed, which is used
    // instead of reading a file again.
    if (file_version == *version) {
      if (!carries_migration(*document)) continue;
      read = read_migration(*document, file_version);
    } else {
      auto earlier = read_release_json(file_path);
      // An earlier release file that is listed but cannot be read or parsed fails the whole load,
      // unlike the unreadable directory entries above, which are only reported.
      if (!earlier) return std::unexpected(earlier.error());
      if (!carries_migration(*earlier)) continue;
      // The migration is given the version from the file's name; the "version" inside the earlier
      // document is not consulted.
      read = read_migration(*earlier, file_version);
    }
    if (!read) return std::unexpected(read.error());
    // Both lists grow together, so an index refers to the same release in each, even where one
    // side has no changes.
    migrations.push_back(std::move(read->administration));
    server_migrations.push_back(std::move(read->server));
  }
  return read_release(std::move(*document), *version, std::move(migrations), std::move(server_migrations));
}

std::expected<Release, std::string> load_release(const std::optional<std::string>& release_file,
                                                 const std::string& executable) {
  // A named file takes precedence, and the executable is then not opened at all.
  if (release_file) return read_release_file(*release_file);
  auto carried = read_embedded_release(executable);
  if (!carried) return std::unexpected(carried.error());
  if (!*carried) return std::unexpected(std::string("--release <file>: the release the server runs; this binary carries none"));
  return std::move(**carried);
}

std::expected<Release, std::string> load_release(const std::optional<std::string>& release_file) {
  if (release_file) return read_release_file(*release_file);
  // The executable's path is looked up only when no file was named, so a failure to find it cannot
  // stop a start that has its release file.
  auto executable = executable_path();
  if (!executable) return std::unexpected(std::string("the path of the running executable cannot be read"));
  return load_release(release_file, *executable);
}

// The answer is built anew at each call from copies of the catalogue and the client JSON. The
// release's rows and migrations are not put into it.
std::string release_answer(const Release& release) {
  boost::json::object answer;
  answer["version"] = version_text(release.version);
  answer["product"] = release.product;
  answer["catalogue"] = *release.client_catalogue;
  answer["client"] = *release.client;
  return compact_json(answer);
}

}  // namespace tarnivel
