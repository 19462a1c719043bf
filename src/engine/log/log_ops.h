// The operations of one logged transaction and the JSON of a record's body.
//
// A body is one compact JSON array of operations, each an object with exactly one key,
// the variant's name; a transaction without operations has the body "[]".
//
//   no. variant    value of the one key
//   0   Catalogue  the catalogue's JSON (catalogue.h)
//   1   Alter      the schema change's JSON (catalogue.h)
//   2   Put        {"table":u32,"id":u64,"prev":u64|null,"row":[cell...]}
//   3   Delete     {"table":u32,"id":u64,"prev":u64}
//   4   Erased     {"table":u32,"id":u64,"prev":u64|null}
//   5   Erase      {"table":u32,"id":u64,"prev":u64|null,"row":[cell...]|null,"files":[s...]}
//   6   Zeroed     {"tx":u64,"body":"<sha-256 of the rewritten body, 64 lowercase hex>"}
//
// Cells are in their stored JSON form (types/stored_json.h). Writing is compact, keys in
// the order above, a none written as null. A Zeroed operation therefore always begins
// with the 11 bytes {"Zeroed":{ which the readers of whole segments search for.
//
// Reading: the first key must name a variant and be the only key. The fields of Put ...
// Zeroed are read by key in any order (unknown keys skipped, a repeated key refused) or
// as an array of all of them in order. Required: table and id; row of Put; prev of
// Delete; files of Erase; tx and body of Zeroed. Optional (missing or null is none):
// prev of Put, Erased and Erase; row of Erase. After the array only whitespace may follow.
//
// Erasure rewrites an earlier body in place (zero_body): each Put of an erased row
// becomes its Erased mark padded with spaces to the Put's length, so every offset in the
// log stays valid.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/json_reader.h"
#include "types/value.h"

namespace tarnivel {

class JsonWriter;

struct Op {
  struct Catalogue {
    SharedCatalogue catalogue;
    bool operator==(const Catalogue& o) const {
      return catalogue == o.catalogue || (catalogue && o.catalogue && *catalogue == *o.catalogue);
    }
  };
  struct Alter {
    std::shared_ptr<const SchemaChange> change;
    bool operator==(const Alter& o) const {
      return change == o.change || (change && o.change && *change == *o.change);
    }
  };
  struct Put {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::optional<std::uint64_t> prev;
    std::vector<Value> row;
    bool operator==(const Put&) const = default;
  };
  struct Delete {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::uint64_t prev = 0;
    bool operator==(const Delete&) const = default;
  };
  struct Erased {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::optional<std::uint64_t> prev;
    bool operator==(const Erased&) const = default;
  };
  struct Erase {
    std::uint32_t table = 0;
    std::uint64_t id = 0;
    std::optional<std::uint64_t> prev;
    std::optional<std::vector<Value>> row;
    std::vector<std::string> files;  // attachment names, 64 lowercase hex digits
    bool operator==(const Erase&) const = default;
  };
  struct Zeroed {
    std::uint64_t tx = 0;
    std::string body;  // SHA-256 of the rewritten body, 64 lowercase hex digits
    bool operator==(const Zeroed&) const = default;
  };

  using Variant = std::variant<Catalogue, Alter, Put, Delete, Erased, Erase, Zeroed>;
  Variant v;

  Op() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Op>)
  Op(T&& x) : v(std::forward<T>(x)) {}

  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T* get_if() const { return std::get_if<T>(&v); }
  template <class T> T* get_if() { return std::get_if<T>(&v); }
  bool operator==(const Op&) const = default;
};

// "Catalogue", "Alter", "Put", "Delete", "Erased", "Erase", "Zeroed".
std::string_view op_variant_name(const Op& op);

void serialize_op(const Op& op, JsonWriter& writer);
// "[" op "," op ... "]", no spaces.
void serialize_body_into(const std::vector<Op>& ops, std::string& out);
std::string serialize_body(const std::vector<Op>& ops);

// One operation at the reader's position (raw bytes or text, as the reader was made).
JsonResult<Op> read_op(JsonReader& reader);
// One operation's whole JSON text, already known to be UTF-8; only whitespace may follow.
JsonResult<Op> read_op_from_text(std::string_view text);
// A whole body: one array of operations, then only whitespace. Strings must be UTF-8.
JsonResult<std::vector<Op>> read_body(std::string_view body);

struct RowRef {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
  bool operator==(const RowRef&) const = default;
};
// Replaces every Put of a listed row by its Erased mark padded with spaces. None when
// nothing was replaced; else a body of exactly the same length. The error is the JSON
// reader's (the body is not an array) or "the version of T/ID is shorter than its mark".
std::expected<std::optional<std::string>, std::string> zero_body(std::string_view body,
                                                                 const std::vector<RowRef>& rows);

}  // namespace tarnivel
