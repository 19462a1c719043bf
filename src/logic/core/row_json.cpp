#include "logic/core/row_json.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>

#include "engine/db/engine.h"
#include "platform/memory.h"
#include "types/client_json.h"
#include "types/json_writer.h"

namespace tarnivel {

std::optional<std::uint32_t> TablesValueContext::table_number_by_name(std::string_view name) const {
  for (std::size_t i = 0; i < tables_->size(); ++i) {
    if (!(*tables_)[i].hidden && (*tables_)[i].name == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string> TablesValueContext::table_by_number(std::uint32_t number) const {
  if (number >= tables_->size()) return std::nullopt;
  return (*tables_)[number].name;
}

std::int64_t TablesValueContext::now_micros() const { return system_now_micros(); }

std::expected<std::string, std::string> TablesValueContext::hash_password(std::string_view) const {
  return std::unexpected(std::string("no password is read here"));
}

boost::json::object row_to_json(const std::vector<Table>& tables, std::uint32_t table, const Row& row) {
  const Table& def = tables.at(table);
  TablesValueContext context(tables);
  static const Value kNull{};
  boost::json::object object;
  object.reserve(def.columns.size() + 2);
  object["id"] = row.id;
  object["tx"] = row.tx;
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const Column& column = def.columns[i];
    if (column.hidden) continue;
    const Value& cell = i < row.values.size() ? row.values[i] : kNull;
    object[column.name] = render_value_json(column.ty, column.values, cell, context);
  }
  return object;
}

namespace {

constexpr std::ptrdiff_t kIdMember = -1;
constexpr std::ptrdiff_t kTxMember = -2;

// Boost.JSON's serializer writes through a buffer of the caller's.
void append_serialized(std::string& out, boost::json::serializer& writer) {
  char buffer[512];
  while (!writer.done()) {
    const auto piece = writer.read(buffer, sizeof buffer);
    out.append(piece.data(), piece.size());
  }
}

// A cell's value, written as Boost.JSON's serializer writes it: the scalars and strings a
// cell mostly is by the project's writer (the same bytes), the objects through the
// serializer.
void append_value(std::string& out, const boost::json::value& value, boost::json::serializer& writer) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: append_i64(out, value.get_int64()); return;
    case boost::json::kind::uint64: append_u64(out, value.get_uint64()); return;
    case boost::json::kind::string: {
      const boost::json::string& text = value.get_string();
      append_json_string(out, std::string_view(text.data(), text.size()));
      return;
    }
    default:
      writer.reset(&value);
      append_serialized(out, writer);
  }
}

// The cells most rows hold, written straight from the cell: the bytes append_value writes
// of render_value_json's value for them, without the value. False for any other cell,
// and for the columns whose cells render_value_json protects.
bool append_plain_cell(std::string& out, const Column& column, const Value& cell) {
  if (column.ty.kind == ColumnType::Kind::Password || column.ty.kind == ColumnType::Kind::Secret) return false;
  if (const auto* text = cell.get_if<Value::Text>()) {
    append_json_string(out, text->text);
  } else if (const auto* code = cell.get_if<Value::Code>()) {
    append_json_string(out, code->text);
  } else if (const auto* choice = cell.get_if<Value::Enum>()) {
    if (choice->index < column.values.size()) append_json_string(out, column.values[choice->index]);
    else out += "null";
  } else if (const auto* flag = cell.get_if<Value::Boolean>()) {
    out += flag->value ? "true" : "false";
  } else if (const auto* number = cell.get_if<Value::Integer>()) {
    append_i64(out, number->value);
  } else if (const auto* reference = cell.get_if<Value::Reference>()) {
    append_u64(out, reference->id);
  } else {
    return false;
  }
  return true;
}

}  // namespace

RowJsonWriter::RowJsonWriter(const std::vector<Table>& tables, std::uint32_t table,
                             std::span<const std::string> left_out)
    : tables_(&tables), table_(table) {
  // The members in row_to_json's order. A table's column names are unique (the keys of
  // its definition), so only "id" and "tx" can be named twice: a column so named takes
  // that member's place, as assigning to an object's key does.
  const Table& def = tables.at(table);
  members_.reserve(def.columns.size() + 2);
  std::ptrdiff_t id = kIdMember, tx = kTxMember;
  std::size_t text_bytes = 24;  // `,"id":null` and `,"tx":null`, with room
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    if (def.columns[i].hidden) continue;
    if (def.columns[i].name == "id") id = static_cast<std::ptrdiff_t>(i);
    else if (def.columns[i].name == "tx") tx = static_cast<std::ptrdiff_t>(i);
    text_bytes += def.columns[i].name.size() + 8;
  }
  texts_.reserve(text_bytes);
  auto add = [&](std::string_view name, std::ptrdiff_t column) {
    if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) return;
    Member member{texts_.size(), 0, 0, column,
                  column < 0 || def.columns[static_cast<std::size_t>(column)].ty.kind != ColumnType::Kind::Secret};
    texts_ += members_.empty() ? '{' : ',';
    append_json_string(texts_, name);
    texts_ += ':';
    member.key_size = texts_.size() - member.at;
    texts_ += "null";
    member.size = texts_.size() - member.at;
    members_.push_back(member);
  };
  add("id", id);
  add("tx", tx);
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const Column& column = def.columns[i];
    if (!column.hidden && column.name != "id" && column.name != "tx") add(column.name, static_cast<std::ptrdiff_t>(i));
  }
}

void RowJsonWriter::make_room(std::string& out, std::size_t bytes) {
  if (out.capacity() - out.size() >= bytes) return;
  // The new buffer is backed whole before what was written is copied into it.
  std::string grown;
  grown.reserve(out.size() + std::max(out.capacity(), bytes));
  populate_for_writing(grown.data(), grown.capacity());
  grown.append(out);
  out.swap(grown);
}

void RowJsonWriter::append(std::string& out, const Row& row) const {
  if (members_.empty()) {
    out += "{}";
    return;
  }
  static const Value kNull{};
  const Table& def = (*tables_)[table_];
  TablesValueContext context(*tables_);
  boost::json::serializer writer;
  // The members' texts lie one after another in texts_, so a run of members written as
  // they stand (Null cells, most of a wide table's) is copied in one piece.
  constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);
  std::size_t run = kNoRun;
  const auto end_run = [&](std::size_t at) {
    if (run == kNoRun) return;
    out.append(texts_.data() + run, at - run);
    run = kNoRun;
  };
  for (const Member& member : members_) {
    const char* text = texts_.data() + member.at;
    if (member.column < 0) {
      end_run(member.at);
      out.append(text, member.key_size);
      append_u64(out, member.column == kIdMember ? row.id : row.tx);
      continue;
    }
    const auto i = static_cast<std::size_t>(member.column);
    const Value& cell = i < row.values.size() ? row.values[i] : kNull;
    if (member.null_is_null && cell.is_null()) {
      if (run == kNoRun) run = member.at;
      continue;
    }
    end_run(member.at);
    out.append(text, member.key_size);
    const Column& column = def.columns[i];
    if (!append_plain_cell(out, column, cell))
      append_value(out, render_value_json(column.ty, column.values, cell, context), writer);
  }
  end_run(texts_.size());
  out += '}';
}

std::shared_ptr<const RowJsonWriter> kept_row_writer(const SharedCatalogue& catalogue, std::uint32_t table) {
  struct Entry {
    // Not held: the writer's catalogue is the one the caller holds when they are the
    // same object, which a catalogue made since at the same address is not.
    std::weak_ptr<const Catalogue> catalogue;
    const Catalogue* address = nullptr;
    std::uint32_t table = 0;
    std::shared_ptr<const RowJsonWriter> writer;
  };
  auto same = [&](const Entry& e) {
    return e.writer && e.table == table && e.address == catalogue.get() && !e.catalogue.owner_before(catalogue) &&
           !catalogue.owner_before(e.catalogue);
  };
  // Most recently used first; a thread serves few tables at a time.
  constexpr std::size_t kKept = 8;
  thread_local std::array<Entry, kKept> kept;
  std::size_t found = 0;
  while (found < kKept && !same(kept[found])) ++found;
  if (found == kKept) {
    found = kKept - 1;
    kept[found] =
        Entry{catalogue, catalogue.get(), table, std::make_shared<const RowJsonWriter>(catalogue->tables, table)};
  }
  std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(found),
              kept.begin() + static_cast<std::ptrdiff_t>(found) + 1);
  return kept[0].writer;
}

}  // namespace tarnivel
