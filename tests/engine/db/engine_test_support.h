// Helpers shared by the engine's tests: a scratch engine directory, a small release
// schema, and short ways to open, write and read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "types/stop.h"

namespace tarnivel {
// GoogleTest finds PrintTo by argument-dependent lookup, which is why it stands in tarnivel and
// not in engine_test. A failed expectation on an EngineError then prints the error's text.
inline void PrintTo(const EngineError& error, std::ostream* out) { *out << engine_error_text(error); }
}  // namespace tarnivel

namespace tarnivel::engine_test {

// The param completes the type: the target table's name for a Reference ("relation"), the name of
// the check for a Checked column ("Hash"). Flags, kinds, carriers and restrictions keep their
// defaults, and the caller sets them on the returned column.
inline Column column(std::string name, ColumnType::Kind kind = ColumnType::Kind::Text, std::string param = {}) {
  Column c;
  c.name = std::move(name);
  c.ty = {kind, std::move(param)};
  return c;
}

// 0 relation: kind [person, company], name (required), code (unique), note (restricted
//   to "owner"), tax_id (restricted to "accountant" for persons only), vat (carried by
//   companies only)
//   indexes: 0 code (unique), 1 by_name (name), 2 by_kind_name (kind, name)
// 1 invoice: relation -> relation, company -> relation of kind company, total (Amount),
//   file (Hash), other (AnyReference)
//   indexes: 0 by_relation (relation)
// 2 settings (single): language
inline std::vector<Table> schema_tables() {
  using K = ColumnType::Kind;
  Table relation;
  relation.name = "relation";
  Column kind = column("kind", K::Enum);
  kind.values = {"person", "company"};
  relation.columns.push_back(kind);
  Column name = column("name");
  name.required = true;
  relation.columns.push_back(name);
  relation.columns.push_back(column("code", K::Code));
  Column note = column("note");
  note.restricted = Kinds<std::string>::all("owner");
  relation.columns.push_back(note);
  Column tax = column("tax_id");
  // The list goes by the order of kind.values: entry 0, "accountant", is for person, and entry 1,
  // nullopt, leaves company unrestricted. Reordering the kinds would move the restriction.
  tax.restricted = Kinds<std::string>::per_kind({std::string("accountant"), std::nullopt});
  relation.columns.push_back(tax);
  Column vat = column("vat");
  vat.carriers = {"company"};
  relation.columns.push_back(vat);
  relation.indexes.push_back({"code", {"code"}, {IndexKind::Ordered{true}}});
  relation.indexes.push_back({"by_name", {"name"}, {IndexKind::Ordered{false}}});
  relation.indexes.push_back({"by_kind_name", {"kind", "name"}, {IndexKind::Ordered{false}}});

  Table invoice;
  invoice.name = "invoice";
  invoice.columns.push_back(column("relation", K::Reference, "relation"));
  Column company = column("company", K::Reference, "relation");
  company.kinds = {"company"};
  invoice.columns.push_back(company);
  invoice.columns.push_back(column("total", K::Amount));
  invoice.columns.push_back(column("file", K::Checked, "Hash"));
  invoice.columns.push_back(column("other", K::AnyReference));
  invoice.indexes.push_back({"by_relation", {"relation"}, {IndexKind::Ordered{false}}});

  Table settings;
  settings.name = "settings";
  settings.single = true;
  settings.columns.push_back(column("language"));
  // A table's position here is its number: kRelation, kInvoice and kSettings below repeat this
  // order and must change with it.
  return {relation, invoice, settings};
}

inline ReleaseSchema schema(Version version = {1, 0}) { return ReleaseSchema{version, schema_tables(), {}}; }

// Throws Stop where a test would assert, because a gtest ASSERT cannot be used in a function that
// returns a value or in a member's initializer, and fixtures open their engine in one.
inline std::shared_ptr<Engine> open_ok(const std::string& dir, const ReleaseSchema& s = schema(),
                                       std::string_view kind = "administration", CommitHook hook = {}) {
  auto opened = open_engine(dir, kind, s, std::move(hook));
  if (!opened) throw Stop("open: " + engine_error_text(opened.error()));
  return *opened;
}

// Has no roles unless given some. A test that has to see a restricted column names the role, as in
// client(1, {"owner"}) for a relation's note.
inline TransactionContext client(std::uint64_t account = 7, std::vector<std::string> roles = {}) {
  TransactionContext c;
  c.account = account;
  c.roles = std::move(roles);
  return c;
}

constexpr std::uint32_t kRelation = 0, kInvoice = 1, kSettings = 2;

// Gives the six values in the column order of schema_tables, with kind 0 for person and 1 for
// company. An empty code, note or tax becomes null rather than empty text, and vat is null for
// companies too.
inline std::vector<Value> relation_values(std::uint16_t kind, std::string name, std::string code = {},
                                          std::string note = {}, std::string tax = {}) {
  auto text_or_null = [](std::string t) { return t.empty() ? Value{} : Value(Value::Text{std::move(t)}); };
  return {Value(Value::Enum{kind}), Value(Value::Text{std::move(name)}),
          code.empty() ? Value{} : Value(Value::Code{std::move(code)}), text_or_null(std::move(note)),
          text_or_null(std::move(tax)), Value{}};
}

// A nullopt reference or an empty file becomes null, but the total is set even when cents is 0.
// The file is the attachment's hash in hex, and the last column, other, stays null.
inline std::vector<Value> invoice_values(std::optional<std::uint64_t> relation, std::optional<std::uint64_t> company,
                                         std::int64_t cents, std::string file = {}) {
  return {relation ? Value(Value::Reference{*relation}) : Value{},
          company ? Value(Value::Reference{*company}) : Value{}, Value(Value::Amount{cents}),
          file.empty() ? Value{} : Value(Value::Checked{std::move(file)}), Value{}};
}

// Commits one transaction that adds a relation; answers its id.
inline std::uint64_t add_relation(Engine& engine, std::uint16_t kind, const std::string& name,
                                  const std::string& code = {}, const std::string& note = {}) {
  WriteTransaction w = begin_write(engine, client());
  std::uint64_t id = add_row(w, kRelation, relation_values(kind, name, code, note));
  auto done = commit(std::move(w));
  // A failed commit throws, so the caller does not get the id of a row that was not stored.
  if (!done) throw Stop("commit: " + engine_error_text(done.error()));
  return id;
}

// Every segment file's bytes, by name.
inline std::map<std::string, std::string> log_files(const std::string& engine_dir) {
  std::map<std::string, std::string> out;
  std::string dir = join_path(engine_dir, "log");
  auto names = list_directory(dir);
  // A log directory that cannot be listed gives an empty map, while a single file that cannot be
  // read keeps its name, with a marker for its bytes.
  if (!names) return out;
  for (const std::string& n : *names) {
    auto bytes = read_file(join_path(dir, n));
    out[n] = bytes ? *bytes : "<unreadable>";
  }
  return out;
}

// A file that cannot be read gives the marker text instead of an error, so a comparison with
// expected bytes fails and shows why.
inline std::string slurp(const std::string& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

// Every tree of the snapshot, by name, with its entries.
inline std::map<std::string, std::map<std::string, std::string>> all_trees(const PageSnapshot& snapshot) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& [name, info] : snapshot.directory().entries()) {
    // Makes the entry before scanning, so that a tree without keys still appears in the result,
    // with an empty map.
    auto& tree = out[name];
    KeyRangeIter it = scan_prefix_at_snapshot(snapshot, name, "");
    while (auto kv = it.next()) tree.emplace(std::move(kv->first), std::move(kv->second));
  }
  return out;
}

}  // namespace tarnivel::engine_test
