/*
 * Turns a transaction's operations into JSON and back, and blanks chosen rows inside a body
 * already written. A body is a JSON array in which each operation is an object with one key, the
 * variant's name, holding its payload. Writing goes through serialize_op for each element and
 * reading through read_op, which picks a reader by the variant's index, so the two must agree on
 * names, keys and nulls. The blanking works on the text itself: it finds each element's extent,
 * parses it alone and overwrites it in place, so that the body keeps its length. Nothing is shared
 * between calls, and the first error ends a read without a partial result.
 */
#include "engine/log/log_ops.h"

#include <array>

#include "types/json_writer.h"
#include "types/stored_json.h"

namespace tarnivel {

namespace {

// Evaluates expr once and returns its error from the enclosing function or lambda, whose own
// result must accept that error type. Inside a field callback it therefore leaves only the
// callback, and the OP_TRY around read_struct passes the error on.
#define OP_TRY(expr)                                        \
  do {                                                      \
    if (auto op_try_ = (expr); !op_try_)                    \
      return std::unexpected(std::move(op_try_.error()));   \
  } while (0)

// The order is that of the alternatives in op.v, and read_op's switch and its index < 2 test rely
// on it too. A new variant changes all of them together.
constexpr std::array<std::string_view, 7> kVariants = {"Catalogue", "Alter", "Put", "Delete",
                                                       "Erased", "Erase", "Zeroed"};

// None is written as an explicit null, not by leaving the key out; read_optional_u64 turns it back
// into none.
void write_prev(JsonWriter& w, const std::optional<std::uint64_t>& prev) {
  w.key("prev");
  if (prev)
    w.uint64(*prev);
  else
    w.null();
}

void write_row(JsonWriter& w, const std::vector<Value>& row) {
  w.begin_array();
  for (const Value& cell : row) serialize_value(cell, w);
  w.end_array();
}

// A field whose key may be missing and whose null reads as none.
JsonResult<void> read_optional_u64(JsonReader& r, std::optional<std::uint64_t>& out) {
  auto null = r.try_read_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  auto v = r.read_u64();
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}

// Only appends to `out`, so callers pass it an empty vector. After an error, `out` may hold the
// cells read before it.
JsonResult<void> read_row(JsonReader& r, std::vector<Value>& out) {
  OP_TRY(r.begin_array());
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto cell = deserialize_value(r);
    if (!cell) return std::unexpected(std::move(cell.error()));
    out.push_back(std::move(*cell));
  }
}

// As in read_u64_field below, `out` is assigned only once the number was read; a failed read
// leaves it as it was.
JsonResult<void> read_u32_field(JsonReader& r, std::uint32_t& out) {
  auto v = r.read_u32();
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}

JsonResult<void> read_u64_field(JsonReader& r, std::uint64_t& out) {
  auto v = r.read_u64();
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}

JsonResult<Op> read_put(JsonReader& r) {
  static constexpr std::string_view keys[] = {"table", "id", "prev", "row"};
  Op::Put op;
  // The mask has one bit for each index in `keys` that may be missing: 1u << 2 is prev. The
  // callback gets the same index, so the order of `keys`, the mask and the cases must change
  // together.
  OP_TRY(read_struct(r, "struct variant Op::Put", keys, 1u << 2, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return read_u32_field(r, op.table);
      case 1: return read_u64_field(r, op.id);
      case 2: return read_optional_u64(r, op.prev);
      default: op.row.clear(); return read_row(r, op.row);
    }
  }));
  return Op(std::move(op));
}

JsonResult<Op> read_delete(JsonReader& r) {
  static constexpr std::string_view keys[] = {"table", "id", "prev"};
  Op::Delete op;
  // Mask 0: no key may be missing. A Delete's prev is a plain number, so unlike the other row
  // operations it has no null form.
  OP_TRY(read_struct(r, "struct variant Op::Delete", keys, 0, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return read_u32_field(r, op.table);
      case 1: return read_u64_field(r, op.id);
      default: return read_u64_field(r, op.prev);
    }
  }));
  return Op(std::move(op));
}

JsonResult<Op> read_erased(JsonReader& r) {
  static constexpr std::string_view keys[] = {"table", "id", "prev"};
  Op::Erased op;
  OP_TRY(read_struct(r, "struct variant Op::Erased", keys, 1u << 2, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return read_u32_field(r, op.table);
      case 1: return read_u64_field(r, op.id);
      default: return read_optional_u64(r, op.prev);
    }
  }));
  return Op(std::move(op));
}

JsonResult<Op> read_erase(JsonReader& r) {
  static constexpr std::string_view keys[] = {"table", "id", "prev", "row", "files"};
  Op::Erase op;
  // Bits 2 and 3 (4 + 8 = 12) let prev and row be missing; table, id and files are required.
  OP_TRY(read_struct(
      r, "struct variant Op::Erase", keys, (1u << 2) | (1u << 3), [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
          case 0: return read_u32_field(r, op.table);
          case 1: return read_u64_field(r, op.id);
          case 2: return read_optional_u64(r, op.prev);
          case 3: {
            auto null = r.try_read_null();
            if (!null) return std::unexpected(std::move(null.error()));
            if (*null) {
              op.row.reset();
              return {};
            }
            // An empty row is set before the cells are read, so that [] gives a row without cells
            // while null gives no row at all. serialize_op keeps the same distinction.
            op.row.emplace();
            return read_row(r, *op.row);
          }
          default: {
            op.files.clear();
            OP_TRY(r.begin_array());
            for (;;) {
              auto more = r.next_element();
              if (!more) return std::unexpected(std::move(more.error()));
              if (!*more) return {};
              auto s = r.read_string();
              if (!s) return std::unexpected(std::move(s.error()));
              op.files.push_back(std::move(*s));
            }
          }
        }
      }));
  return Op(std::move(op));
}

JsonResult<Op> read_zeroed(JsonReader& r) {
  static constexpr std::string_view keys[] = {"tx", "body"};
  Op::Zeroed op;
  OP_TRY(read_struct(r, "struct variant Op::Zeroed", keys, 0, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) return read_u64_field(r, op.tx);
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    op.body = std::move(*s);
    return {};
  }));
  return Op(std::move(op));
}

}  // namespace

// The view points at a string literal, so it stays valid after `op` is gone.
std::string_view op_variant_name(const Op& op) { return kVariants[op.v.index()]; }

void serialize_op(const Op& op, JsonWriter& w) {
  w.begin_object();
  w.key(op_variant_name(op));
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The catalogue, like the change of an Alter below, is held by pointer and dereferenced
        // unchecked: it must not be null here.
        if constexpr (std::is_same_v<T, Op::Catalogue>) {
          serialize_catalogue(*x.catalogue, w);
        } else if constexpr (std::is_same_v<T, Op::Alter>) {
          serialize_schema_change(*x.change, w);
        } else if constexpr (std::is_same_v<T, Op::Zeroed>) {
          w.begin_object();
          w.key("tx");
          w.uint64(x.tx);
          w.key("body");
          w.string(x.body);
          w.end_object();
        } else {
          // Put, Delete, Erased and Erase share this branch: all begin with table, id and prev,
          // then Put adds its row, and Erase its row and files.
          w.begin_object();
          w.key("table");
          w.uint64(x.table);
          w.key("id");
          w.uint64(x.id);
          if constexpr (std::is_same_v<T, Op::Delete>) {
            w.key("prev");
            w.uint64(x.prev);
          } else {
            write_prev(w, x.prev);
          }
          if constexpr (std::is_same_v<T, Op::Put>) {
            w.key("row");
            write_row(w, x.row);
          } else if constexpr (std::is_same_v<T, Op::Erase>) {
            w.key("row");
            if (x.row)
              write_row(w, *x.row);
            else
              w.null();
            w.key("files");
            w.begin_array();
            for (const std::string& f : x.files) w.string(f);
            w.end_array();
          }
          w.end_object();
        }
      },
      op.v);
  w.end_object();
}

void serialize_body_into(const std::vector<Op>& ops, std::string& out) {
  // A large body is measured before it is written: a string grown by doubling holds up
  // to three times its bytes for a moment, and the body of a transaction of a quarter of
  // a million rows is a few hundred MiB.
  constexpr std::size_t kMeasuredFrom = 1024;
  if (ops.size() >= kMeasuredFrom) {
    std::string one;
    // n elements need n - 1 commas, so this is one byte more than needed: for 1024 operations, 2 +
    // 1024 = 1026 bytes on top of their own text.
    std::size_t size = 2 + ops.size();  // the brackets, and a comma or so between two
    for (const Op& op : ops) {
      // The same string is reused for each measurement, so measuring needs memory for about the
      // largest operation, not for the whole body. The price is that each operation is serialized
      // twice.
      one.clear();
      JsonWriter measure(one);
      serialize_op(op, measure);
      size += one.size();
    }
    // Counts what `out` already holds, since the body is added after it.
    out.reserve(out.size() + size);
  }
  JsonWriter w(out);
  w.begin_array();
  for (const Op& op : ops) serialize_op(op, w);
  w.end_array();
}

std::string serialize_body(const std::vector<Op>& ops) {
  std::string out;
  out.reserve(128);
  serialize_body_into(ops, out);
  return out;
}

JsonResult<Op> read_op(JsonReader& r) {
  static constexpr std::string_view kName = "enum Op";
  auto head = begin_variant(r, kName, kVariants);
  if (!head) return std::unexpected(std::move(head.error()));
  // Indexes 0 and 1, Catalogue and Alter, hold a single value and the others named fields, which
  // is what the two messages tell apart.
  if (!head->has_payload) {
    // Every variant carries data; a bare name is not an operation.
    return std::unexpected(r.error(head->index < 2 ? "invalid type: unit variant, expected newtype variant"
                                                   : "invalid type: unit variant, expected struct variant"));
  }
  JsonResult<Op> op;
  switch (head->index) {
    case 0: {
      auto c = read_catalogue_json(r);
      if (!c) return std::unexpected(std::move(c.error()));
      op = Op(Op::Catalogue{std::make_shared<const Catalogue>(std::move(*c))});
      break;
    }
    case 1: {
      auto c = read_schema_change_json(r);
      if (!c) return std::unexpected(std::move(c.error()));
      op = Op(Op::Alter{std::make_shared<const SchemaChange>(std::move(*c))});
      break;
    }
    case 2: op = read_put(r); break;
    case 3: op = read_delete(r); break;
    case 4: op = read_erased(r); break;
    case 5: op = read_erase(r); break;
    default: op = read_zeroed(r); break;
  }
  if (!op) return op;
  // Closes the object begin_variant opened around the payload. It comes after the check of `op`,
  // so that a payload's own error is the one returned.
  OP_TRY(end_variant(r, kName));
  return op;
}

// read_op leaves the reader just after its operation, for a caller such as read_body to go on from
// there; here the operation is the whole input, so the reader is finished too.
JsonResult<Op> read_op_from_text(std::string_view text) {
  JsonReader r(text, JsonInput::Text);
  auto op = read_op(r);
  if (!op) return op;
  OP_TRY(r.finish());
  return op;
}

JsonResult<std::vector<Op>> read_body(std::string_view body) {
  JsonReader r(body, JsonInput::Bytes);
  std::vector<Op> ops;
  OP_TRY(r.begin_array());
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto op = read_op(r);
    if (!op) return std::unexpected(std::move(op.error()));
    ops.push_back(std::move(*op));
  }
  OP_TRY(r.finish());
  return ops;
}

// Replaces each Put of a row listed in `rows` by an Erased mark with the same table, id and prev,
// and returns the changed copy, of the same length as `body`. The result is none when no listed
// Put was found, as on a second run with the same rows, whose Puts are Erased by then. A body that
// is not a well-formed array is an error.
std::expected<std::optional<std::string>, std::string> zero_body(std::string_view body,
                                                                 const std::vector<RowRef>& rows) {
  // First only the extent of every element; the elements are read one by one below.
  JsonReader r(body, JsonInput::Bytes);
  std::vector<JsonSpan> spans;
  auto fail = [](const JsonError& e) { return std::unexpected(e.to_string()); };
  if (auto b = r.begin_array(); !b) return fail(b.error());
  for (;;) {
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto span = r.skip_value();
    if (!span) return fail(span.error());
    spans.push_back(*span);
  }
  if (auto f = r.finish(); !f) return fail(f.error());

  // The spans are offsets into `body`. They hold for the copy as well, because every replacement
  // below keeps the length.
  std::string copy(body);
  bool replaced = false;
  for (const JsonSpan& span : spans) {
    auto op = read_op_from_text(body.substr(span.begin, span.size()));
    if (!op) continue;
    const Op::Put* put = op->get_if<Op::Put>();
    if (!put) continue;
    bool listed = false;
    for (const RowRef& row : rows)
      if (row.table == put->table && row.id == put->id) listed = true;
    if (!listed) continue;
    std::string mark;
    JsonWriter w(mark);
    serialize_op(Op(Op::Erased{put->table, put->id, put->prev}), w);
    // Even with an empty row, a Put written by serialize_op is longer than its mark: the name
    // Erased adds 3 bytes, but ,"row":[] takes away 9. A Put whose prev key was left out can be
    // shorter, since the mark spells out "prev":null. Then the whole call fails and the copy is
    // dropped.
    if (mark.size() > span.size()) {
      std::string m = "the version of ";
      append_u64(m, put->table);
      m += '/';
      append_u64(m, put->id);
      m += " is shorter than its mark";
      return std::unexpected(std::move(m));
    }
    copy.replace(span.begin, mark.size(), mark);
    // Spaces between array elements are plain JSON whitespace, so the body still parses. For an
    // element at 100 to 180 with a mark of 45 bytes, the mark fills 100 to 145 and spaces fill 145
    // to 180, leaving nothing of the old row there.
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(span.begin + mark.size()),
              copy.begin() + static_cast<std::ptrdiff_t>(span.end), ' ');
    replaced = true;
  }
  if (!replaced) return std::optional<std::string>();
  return std::optional<std::string>(std::move(copy));
}

}  // namespace tarnivel
