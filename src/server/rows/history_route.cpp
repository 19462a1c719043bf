/*
 * Serves the history of one row as a JSON array produced in pieces, so that a long history need
 * not be held whole. open_row_history checks the caller's access and reads the first batch, which
 * lets it refuse before an answer has begun. RowHistoryPieces then renders that batch and reads
 * the following ones as they are asked for, carrying the walk's position from call to call.
 * row_history_json joins the pieces and parses them, while row_history_response hands them to the
 * transport one at a time.
 */
#include "server/rows/history_route.h"

#include <boost/json.hpp>

#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "engine/db/row_history.h"
#include "engine/tables/row_masking.h"
#include "engine/db/transactions.h"
#include "logic/core/role_rights.h"
#include "logic/core/row_json.h"
#include "server/rows/rows_server.h"
#include "server/rows/table_rights.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The text of a Text, Code or Checked cell of the first visible column of that name.
std::optional<std::string> text_cell(const Table& table, const Row& row, std::string_view column) {
  auto position = visible_column_position(table, column);
  // A row may hold fewer values than the catalogue has columns; a column past its end counts as
  // having no text.
  if (!position || *position >= row.values.size()) return std::nullopt;
  const Value& cell = row.values[*position];
  if (const auto* t = cell.get_if<Value::Text>()) return t->text;
  if (const auto* t = cell.get_if<Value::Code>()) return t->text;
  if (const auto* t = cell.get_if<Value::Checked>()) return t->text;
  return std::nullopt;
}

// Account id -> its e-mail address ("" when it holds none).
std::map<std::uint64_t, std::string> account_emails(Engine& server) {
  std::map<std::uint64_t, std::string> emails;
  ReadTransaction reader = begin_read(server, TransactionContext{});
  auto account = find_table(reader.catalogue().tables, "account");
  // Without an account table the map stays empty, and entries with no employee name get a null
  // "who".
  if (!account) return emails;
  // The scan keeps a pointer to this vector, so it must outlive the loop below.
  const std::vector<std::string> no_roles;
  MaskedRowScan scan{scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, account->number), &no_roles};
  while (auto row = next_row_masked(scan)) {
    // An account without an address is still entered, so its "who" becomes "" and not null.
    emails[row->id] = text_cell(account->table, *row, "email").value_or("");
  }
  return emails;
}

}  // namespace

RowHistoryPieces::RowHistoryPieces(std::shared_ptr<Engine> administration, TransactionContext caller,
                                   RowHistoryWalk walk, std::vector<HistoryEntry> first,
                                   std::map<std::uint64_t, std::string> emails, std::size_t batch,
                                   std::optional<RoleRights> rights)
    : administration_(std::move(administration)),
      caller_(std::move(caller)),
      walk_(walk),
      first_(std::move(first)),
      emails_(std::move(emails)),
      batch_(batch),
      rights_(std::move(rights)) {}

// Renders the versions as JSON objects joined by commas, without brackets or an outer comma;
// next() adds those. "who" is the employee's name from the relation table, else the account's
// address, else null.
std::string RowHistoryPieces::entries_json(const ReadTransaction& reader,
                                           const std::vector<HistoryEntry>& versions) const {
  const std::vector<Table>& tables = reader.catalogue().tables;
  auto relation = find_table(tables, "relation");
  std::string out;
  for (const HistoryEntry& version : versions) {
    boost::json::value who = nullptr;
    bool named = false;
    if (version.header.employee && relation) {
      // Read under an empty context and not the caller's, so the name is not looked up under the
      // caller's roles.
      ReadTransaction own = begin_read(*administration_, TransactionContext{});
      if (auto person = own.read_row(relation->number, *version.header.employee)) {
        who = text_cell(relation->table, *person, "name").value_or("");
        // An employee row that is found settles "who" even when its name is "": the account's
        // address is then not tried.
        named = true;
      }
    }
    if (!named) {
      auto email = emails_.find(version.header.account);
      if (email != emails_.end()) who = email->second;
    }
    boost::json::object entry;
    entry["tx"] = version.header.tx;
    entry["at"] = format_timestamp(version.header.at);
    entry["who"] = std::move(who);
    entry["origin"] = origin_word(version.header.origin);
    entry["reason"] = version.header.reason ? boost::json::value(*version.header.reason) : boost::json::value(nullptr);
    // A version the caller may not see (attached to a row it may not read) shows no row.
    const bool seen = version.row && (!rights_ || may_see_attached_row(*rights_, caller_.roles, tables, walk_.table,
                                                                        version.row->values));
    // A deletion and a version the caller may not see both give a null row; the entry itself
    // stays, with its time, author and reason.
    entry["row"] = seen ? boost::json::value(row_to_json(tables, walk_.table, *version.row))
                        : boost::json::value(nullptr);
    if (!out.empty()) out += ',';
    out += boost::json::serialize(entry);
  }
  return out;
}

// Gives the next stretch of the array's text, then none once the closing bracket is out. Batches
// a,b and c come as "[a,b", ",c", "]" and then none.
std::expected<std::optional<std::string>, ApiError> RowHistoryPieces::next() {
  if (ended_) return std::nullopt;
  // Each call opens its own snapshot, so none is held while the transport sends the piece before.
  ReadTransaction reader = begin_read(*administration_, caller_);
  if (!begun_) {
    begun_ = true;
    std::vector<HistoryEntry> first = std::move(first_);
    return "[" + entries_json(reader, first);
  }
  // The walk has already moved past the first batch, so a history that fits in it goes straight to
  // the bracket.
  if (!walk_.next) {
    ended_ = true;
    return std::string("]");
  }
  auto versions = read_row_history_batch(reader, walk_, batch_);
  if (!versions) return std::unexpected(make_error(404, "missing"));
  // An empty string means "ask again", where none would mean the end; a comma with no entry after
  // it would break the array.
  if (versions->empty()) return std::string();
  return "," + entries_json(reader, *versions);
}

std::expected<std::unique_ptr<RowHistoryPieces>, ApiError> open_row_history(
    const RowsServer& server, const TransactionContext& caller, std::shared_ptr<Engine> administration,
    std::string_view table_name, std::uint64_t id, std::size_t batch) {
  ReadTransaction reader = begin_read(*administration, caller);
  auto found = readable_administration_table(server.rights, caller.roles, reader.catalogue(), table_name);
  if (!found) return std::unexpected(std::move(found.error()));
  RowHistoryWalk walk = begin_row_history(reader, found->number, id);
  // An unreadable history and one without versions are both refused here, while a 404 can still be
  // sent.
  auto first = read_row_history_batch(reader, walk, batch);
  if (!first || first->empty()) return std::unexpected(make_error(404, "missing"));
  std::optional<RoleRights> rights;
  if (found->table.name == "attachment") {
    // The row as it stands decides whether the caller may follow it at all: one it may not
    // see now is missing, as when read.
    const std::vector<Table>& tables = reader.catalogue().tables;
    // A row that is now deleted passes this check, since there is no present row to judge;
    // entries_json then decides version by version.
    if (auto now = reader.read_row(found->number, id);
        now && !may_see_attached_row(server.rights, caller.roles, tables, found->number, now->values))
      return std::unexpected(make_error(404, "missing"));
    // Set even when the caller has no role or the role has no rights: an empty set still makes
    // entries_json check each version, whereas no set at all skips the check. Just the first
    // role's rights are copied, so that the pieces do not depend on the server's own set while
    // they are streamed.
    rights.emplace();
    if (!caller.roles.empty())
      if (auto role = server.rights.by_role.find(caller.roles.front()); role != server.rights.by_role.end())
        rights->by_role.insert(*role);
  }
  // The addresses are read once here and serve all later pieces.
  return std::make_unique<RowHistoryPieces>(std::move(administration), caller, walk, std::move(*first),
                                            account_emails(server.server), batch, std::move(rights));
}

std::expected<boost::json::array, ApiError> row_history_json(const RowsServer& server, const TransactionContext& caller,
                                                             std::shared_ptr<Engine> administration,
                                                             std::string_view table, std::uint64_t id,
                                                             std::size_t batch) {
  auto pieces = open_row_history(server, caller, std::move(administration), table, id, batch);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  std::string text;
  for (;;) {
    auto piece = (*pieces)->next();
    if (!piece) return std::unexpected(std::move(piece.error()));
    // This tests for the end of the pieces, not for empty text: an empty piece adds nothing and
    // the loop goes on.
    if (!*piece) break;
    text += **piece;
  }
  return boost::json::parse(text).as_array();
}

namespace {

// The transport's view of the pieces: each asked for piece is read in place.
class RowHistoryBody final : public ResponseStream {
 public:
  explicit RowHistoryBody(std::unique_ptr<RowHistoryPieces> pieces) : pieces_(std::move(pieces)) {}

  void next(Deliver deliver) override {
    std::optional<std::string> piece;
    try {
      auto read = pieces_->next();
      if (read) {
        piece = std::move(*read);
      } else {
        // The piece stays none, which ends the stream; since the status has already been chosen,
        // failed() is what tells this end from a complete one. It is set before the delivery so
        // that the receiver can ask at once.
        failed_ = true;
      }
    } catch (const std::exception& e) {
      std::string line = std::string("a row history stopped: ") + e.what() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      // An exception is turned into the same failed end, so that deliver is still called and the
      // transport is not left waiting.
      failed_ = true;
    }
    deliver(std::move(piece));
  }
  bool failed() const override { return failed_; }

 private:
  std::unique_ptr<RowHistoryPieces> pieces_;
  bool failed_ = false;
};

}  // namespace

HttpResponse row_history_response(std::unique_ptr<RowHistoryPieces> pieces) {
  HttpResponse response;
  response.status = 200;
  response.set_header("content-type", "application/json");
  response.stream = std::make_shared<RowHistoryBody>(std::move(pieces));
  return response;
}

}  // namespace tarnivel
