// Helpers shared by the tables layer's tests: a page file in a scratch directory, write
// transactions over it, and a small catalogue of three tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/catalogue/catalogue.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/pages/page_store.h"
#include "engine/tables/row_writes.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "types/stop.h"

namespace tarnivel::tables_test {

inline Column column(std::string name, ColumnType::Kind kind = ColumnType::Kind::Text, std::string param = {}) {
  Column c;
  c.name = std::move(name);
  c.ty = {kind, std::move(param)};
  return c;
}

// 0 settings (single): name, language (default "nl")
// 1 relation: kind [supplier, employee, client], name, code, balance (Amount), terms
//   (Integer, per-kind default [-, -, 30]), bsn (carried by employees)
//   indexes: 0 code (unique), 1 by_kind (kind, name), 2 words (Text over name),
//            3 balances (Sum of balance by kind)
// 2 invoice: relation -> relation, total (Amount), file (Hash), other (AnyReference)
//   indexes: 0 by_relation, 1 totals (Sum of total by relation)
inline Catalogue fixture_catalogue() {
  using K = ColumnType::Kind;
  Catalogue c;
  c.version = {1, 0};

  Table settings;
  settings.name = "settings";
  settings.single = true;
  settings.columns.push_back(column("name"));
  Column language = column("language");
  language.default_value = Kinds<Value>::all(Value::Text{"nl"});
  settings.columns.push_back(language);
  c.tables.push_back(settings);

  Table relation;
  relation.name = "relation";
  Column kind = column("kind", K::Enum);
  kind.values = {"supplier", "employee", "client"};
  relation.columns.push_back(kind);
  relation.columns.push_back(column("name"));
  relation.columns.push_back(column("code", K::Code));
  relation.columns.push_back(column("balance", K::Amount));
  Column terms = column("terms", K::Integer);
  terms.default_value = Kinds<Value>::per_kind({std::nullopt, std::nullopt, Value(Value::Integer{30})});
  relation.columns.push_back(terms);
  Column bsn = column("bsn");
  bsn.carriers = {"employee"};
  relation.columns.push_back(bsn);
  relation.indexes.push_back({"code", {"code"}, {IndexKind::Ordered{true}}});
  relation.indexes.push_back({"by_kind", {"kind", "name"}, {IndexKind::Ordered{false}}});
  relation.indexes.push_back({"words", {"name"}, {IndexKind::Text{}}});
  relation.indexes.push_back({"balances", {"kind"}, {IndexKind::Sum{"balance"}}});
  c.tables.push_back(relation);

  Table invoice;
  invoice.name = "invoice";
  invoice.columns.push_back(column("relation", K::Reference, "relation"));
  invoice.columns.push_back(column("total", K::Amount));
  invoice.columns.push_back(column("file", K::Checked, "Hash"));
  invoice.columns.push_back(column("other", K::AnyReference));
  invoice.indexes.push_back({"by_relation", {"relation"}, {IndexKind::Ordered{false}}});
  invoice.indexes.push_back({"totals", {"relation"}, {IndexKind::Sum{"total"}}});
  c.tables.push_back(invoice);
  return c;
}

inline std::map<std::string, std::string> read_tree(const PageSnapshot& snapshot, std::string_view tree) {
  std::map<std::string, std::string> out;
  KeyRangeIter it = scan_prefix_at_snapshot(snapshot, tree, "");
  while (auto kv = it.next()) out.emplace(std::move(kv->first), std::move(kv->second));
  return out;
}

inline std::map<std::string, std::string> read_tree(const PageWrite& write, std::string_view tree) {
  std::map<std::string, std::string> out;
  KeyRangeIter it = scan_prefix(write, tree, "");
  while (auto kv = it.next()) out.emplace(std::move(kv->first), std::move(kv->second));
  return out;
}

// A page file in a fresh directory with a write-and-commit cycle like the engine's.
struct Pages {
  std::string dir = make_test_dir("tables");
  std::shared_ptr<PageStore> store;
  SharedCatalogue catalogue;  // as last committed
  std::uint64_t last_tx = 0;

  Pages() {
    auto opened = open_page_file(join_path(dir, "pages"));
    if (!opened) throw Stop("open: " + opened.error().text);
    store = *opened;
  }
  Pages(const Pages&) = delete;
  ~Pages() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A write transaction over the committed state and catalogue.
  TableWrite begin() {
    TableWrite w{begin_page_write(store), {}, {}, last_tx + 1};
    w.pages.catalogue = catalogue;
    return w;
  }
  // A first transaction that installs the catalogue.
  TableWrite begin_with(const Catalogue& c) {
    TableWrite w = begin();
    install_catalogue(w.pages, std::make_shared<const Catalogue>(c));
    return w;
  }
  void commit(TableWrite& w) {
    SharedCatalogue c = w.pages.catalogue;
    auto done = store_catalogue(std::move(w.pages), w.tx);
    ASSERT_TRUE(done) << done.error();
    catalogue = c;
    last_tx = w.tx;
  }
  PageSnapshot snapshot() const { return begin_snapshot(store); }
  // Installs the fixture catalogue in transaction 1.
  void install_fixture() {
    TableWrite w = begin_with(fixture_catalogue());
    commit(w);
  }
};

}  // namespace tarnivel::tables_test
