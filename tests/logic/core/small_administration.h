// An administration over a release the test writes itself: the test gives the tables
// (the release's "tables" object) and, when it needs them, the client words. No module
// hooks run at commit, so what a test sees is the helper's doing alone.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/logic_fixture.h"
#include "logic/core/logic_state.h"
#include "release/release_document.h"

namespace tarnivel::logic_test {

inline std::string small_release_text(std::string_view tables, std::string_view words) {
  std::string text = R"({"version": "1.0", "server": )";
  text += release_test::kServerSection;
  text += R"(, "tables": )";
  text += tables;
  text += R"(, "client": {"schema": {"app": {"languages": ["nl", "en"]}}, "words": )";
  text += words;
  text += "}}";
  return text;
}

inline Release small_release(std::string_view tables, std::string_view words) {
  auto release = read_release_document(small_release_text(tables, words), "a test release");
  if (!release) throw std::runtime_error(release.error());
  return std::move(*release);
}

struct SmallAdministration {
  explicit SmallAdministration(std::string_view tables, std::string_view words = "{}")
      : release(small_release(tables, words)), state{release, rights, auto_columns, {}} {
    ReleaseSchema schema{release.version, release.tables, {}};
    auto opened = open_engine(directory, "administration", schema);
    if (!opened) throw std::runtime_error(engine_error_text(opened.error()));
    engine = std::move(*opened);
  }
  SmallAdministration(const SmallAdministration&) = delete;
  ~SmallAdministration() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  FoundTable table(std::string_view name) {
    auto reader = begin_read(*engine, system_context());
    auto found = find_table(reader.catalogue().tables, name);
    if (!found) throw std::runtime_error("no table " + std::string(name));
    return *found;
  }

  WriteTransaction write() { return begin_write(*engine, system_context()); }
  ReadTransaction read() { return begin_read(*engine, system_context()); }

  // Inserts a row and commits; the row's id.
  std::uint64_t insert(std::string_view table_name, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    FoundTable t = table(table_name);
    auto transaction = write();
    std::uint64_t id = add_row(transaction, t.number, make_row(t.table, cells));
    auto committed = commit(std::move(transaction));
    if (!committed) throw std::runtime_error(engine_error_text(committed.error()));
    return id;
  }

  std::optional<Row> row(std::string_view table_name, std::uint64_t id) {
    return read().get_row(table(table_name).number, id);
  }

  // The named cell of a stored row; Null when the row is gone.
  Value cell_of(std::string_view table_name, std::uint64_t id, std::string_view column) {
    FoundTable t = table(table_name);
    auto found = read().get_row(t.number, id);
    return found ? cell(t.table, *found, column) : Value{};
  }

  // Hides the column, as a later release that drops it does.
  void hide_column(std::string_view table_name, std::string_view column) {
    auto transaction = write();
    transaction.alter_schema(SchemaChange{SchemaChange::HideColumn{std::string(table_name), std::string(column)}});
    auto committed = commit(std::move(transaction));
    if (!committed) throw std::runtime_error(engine_error_text(committed.error()));
  }

  Value enum_of(std::string_view table_name, std::string_view column, std::string_view choice) {
    return enum_value(table(table_name).table, column, choice);
  }

  std::string directory = make_scratch_dir();
  Release release;
  RoleRights rights;
  AutoColumns auto_columns;
  LogicState state;
  std::shared_ptr<Engine> engine;
};

}  // namespace tarnivel::logic_test
