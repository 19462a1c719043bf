// Rows and report cells as the client receives them. Cells are written in their client
// JSON form (types/client_json.h) with a value context over one catalogue's tables,
// which names the tables of AnyReference cells.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value_context.h"

namespace tarnivel {

// Names tables by their place in the list (hidden ones included, as stored references
// may point at them) and finds visible ones by name. For writing cells only: it seals
// nothing and hashes no password.
class TablesValueContext final : public ValueContext {
 public:
  explicit TablesValueContext(const std::vector<Table>& tables) : tables_(&tables) {}

  std::optional<std::uint32_t> table_number_by_name(std::string_view name) const override;
  std::optional<std::string> table_by_number(std::uint32_t number) const override;
  std::string seal_secret(std::string_view) const override { return {}; }
  std::int64_t now_micros() const override;
  std::expected<std::string, std::string> hash_password(std::string_view) const override;

 private:
  const std::vector<Table>* tables_;
};

// {"id", "tx", then each visible column by name with its cell}; a missing cell is written
// as Null. REQUIRES: the table number is one of the list's.
boost::json::object row_to_json(const std::vector<Table>& tables, std::uint32_t table, const Row& row);

// Writes rows of one table as text: byte for byte what serializing row_to_json's object
// gives, less the members `left_out` names (as stable_erase leaves the others), with no
// object built, so that a page of a thousand rows is written without a document of its
// own. REQUIRES: the table number is one of the list's; the list outlives the writer.
class RowJsonWriter {
 public:
  RowJsonWriter(const std::vector<Table>& tables, std::uint32_t table, std::span<const std::string> left_out = {});

  void append(std::string& out, const Row& row) const;

  // Makes room in `out` for `bytes` more, growing it at least twofold as a string does,
  // with the new buffer's pages backed at once: a page of rows is a string of hundreds of
  // KiB, which would otherwise take a page fault for each of its pages as they are first
  // written. Reserve a whole page's estimate with it to copy nothing on the way.
  static void make_room(std::string& out, std::size_t bytes);

 private:
  // A member's text in texts_: `,"name":null` (`{` first for the first), the name
  // escaped as JSON.
  struct Member {
    std::size_t at;         // where its text begins
    std::size_t key_size;   // of the text before "null"
    std::size_t size;       // of the whole text
    std::ptrdiff_t column;  // the column's position; -1 the id, -2 the transaction
    bool null_is_null;      // a Null cell is written as null (not so for a secret's)
  };
  const std::vector<Table>* tables_;
  std::uint32_t table_;
  std::string texts_;
  std::vector<Member> members_;
};

// The writer of one table of `catalogue` (no member left out), kept by this thread for
// the tables it wrote last: a writer's member texts cost more to make than a row's
// writing, and a point read or a write's answer writes one row. The thread's kept
// writers do not keep their catalogues alive. REQUIRES: the table number is one of the
// catalogue's; the caller holds the catalogue while it writes with the writer.
std::shared_ptr<const RowJsonWriter> kept_row_writer(const SharedCatalogue& catalogue, std::uint32_t table);

}  // namespace tarnivel
