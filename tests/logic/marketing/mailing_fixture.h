// A newsletter office for the mailings tests: lists, subscriptions, the blacklist,
// mailings with their traces and uploads for the subscriber import, with the module's
// actions and reports over the real registry's mailings module.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "logic/documents/documents_fixture.h"
#include "logic/ledger/ledger_fixture.h"
#include "logic/registry/registry.h"
#include "logic/core/run_report.h"
#include "types/hex.h"

namespace tarnivel::mailing_test {

using namespace ledger_test;
using documents_test::invalid_body;
using documents_test::state_body;
using documents_test::percentage;

// Only the members of the tables object, without braces around them, as mailing_release_text puts
// them in place. Two unique indexes matter to the tests: a list holds an address once, and so does
// the blacklist. A subscription is part of its list and a trace of its mailing, both marked as
// parent.
inline const std::string kMailingTables = R"(
  "settings": {"single": true, "columns": {"time_zone": {"type": "TimeZone"}}},
  "relation": {"columns": {"name": {"type": "Text"}}},
  "mailing_list": {"columns": {"name": {"type": "Text", "required": true}, "description": {"type": "Text"}}},
  "list_subscription": {"columns": {"list": {"type": "Reference", "table": "mailing_list", "required": true, "parent": true},
    "relation": {"type": "Reference", "table": "relation"}, "email": {"type": "Email", "required": true},
    "name": {"type": "Text"},
    "consent": {"type": "Enum", "required": true, "default": "explicit", "values": ["customer", "explicit", "imported"]},
    "consent_on": {"type": "Timestamp", "required": true}, "consent_source": {"type": "Text"},
    "opted_out": {"type": "Boolean", "required": true, "default": false}, "opted_out_on": {"type": "Timestamp"},
    "opt_out_reason": {"type": "Text"}},
    "indexes": {"key": {"on": ["list", "email"], "unique": true}}},
  "blacklist": {"columns": {"email": {"type": "Email", "required": true}, "since": {"type": "Timestamp", "required": true},
    "reason": {"type": "Text"}}, "indexes": {"email": {"on": "email", "unique": true}}},
  "mailing": {"columns": {"subject": {"type": "Text", "required": true}, "preview": {"type": "Text"},
    "from_name": {"type": "Text", "required": true}, "from_email": {"type": "Email", "required": true},
    "reply_to": {"type": "Email"}, "list": {"type": "Reference", "table": "mailing_list", "required": true},
    "body": {"type": "Text", "required": true},
    "state": {"type": "Enum", "required": true, "default": "draft", "values": ["draft", "scheduled", "sending", "sent", "cancelled"]},
    "scheduled": {"type": "Timestamp"}, "sent": {"type": "Timestamp"}, "recipients": {"type": "Integer"},
    "delivered": {"type": "Integer"}, "opened": {"type": "Integer"}, "clicked": {"type": "Integer"},
    "bounced": {"type": "Integer"}, "unsubscribed": {"type": "Integer"},
    "test_of": {"type": "Reference", "table": "mailing"}, "notes": {"type": "Text"}}},
  "mailing_trace": {"columns": {"mailing": {"type": "Reference", "table": "mailing", "required": true, "parent": true},
    "subscription": {"type": "Reference", "table": "list_subscription"}, "email": {"type": "Email", "required": true},
    "state": {"type": "Enum", "required": true, "default": "queued",
              "values": ["queued", "sent", "delivered", "opened", "clicked", "bounced", "failed", "unsubscribed", "skipped"]},
    "failure": {"type": "Text"}},
    "indexes": {"mailing": {"on": ["mailing", "state"]}}},
  "attachment": {"columns": {"hash": {"type": "Hash", "required": true}, "name": {"type": "Text", "required": true},
    "size": {"type": "Integer", "required": true}, "media_type": {"type": "MediaType", "required": true},
    "attached_to": {"type": "AnyReference"},
    "role": {"type": "Enum", "values": ["upload", "export"], "default": "upload"}}}
)";

// Declares the actions and reports that the tests can call by name. Only send_mailing is bound to
// states here, from draft or scheduled to sending; the other actions name just their table, so a
// refusal for the wrong state, such as unsubscribing twice, doesn't come from this declaration.
inline const std::string kMailingClient = R"(
  "client": {
    "schema": {
      "app": {"languages": ["nl", "en"]},
      "actions": {
        "send_mailing": {"table": "mailing", "from": ["draft", "scheduled"], "to": "sending"},
        "duplicate_mailing": {"table": "mailing"},
        "unsubscribe": {"table": "list_subscription"},
        "resubscribe": {"table": "list_subscription"},
        "import_subscribers": {"table": "mailing_list"}
      },
      "reports": {"mailing_statistics": {}, "list_growth": {}}
    },
    "words": {"en": {}, "nl": {}}
  }
)";

// Joins the fragments into one JSON object. No comma is written after kServerTables, so that text
// has to end with its own; the other commas are placed here.
inline std::string mailing_release_text() {
  return R"({"version": "1.0",)" + kServerTables + R"("tables": {)" + kMailingTables + "}," + kMailingClient + "}";
}

// The module is picked by its position in the registry, so a registry in another order would put a
// different module under these tests. The vector is static because the span only points at it and
// has to stay valid after the return.
inline std::span<const Module> mailing_modules() {
  static const std::vector<Module> modules{MODULES[43]};
  return modules;
}

// Hands the address on as a checked value without lower-casing it here, so tests write addresses
// in the form they expect to read back.
inline Value email(std::string_view address) { return Value::Checked{std::string(address)}; }

// The base is built with the mailings module and the release text above, after which one list is
// inserted. Helpers that need a list fall back on that one, so a test can add subscriptions and
// mailings at once.
struct Office : Books {
  Office() : Books(mailing_modules(), mailing_release_text()) {
    list = insert("mailing_list", {{"name", text("Nieuwsbrief")}});
  }

  // A subscription written in its own transaction; the commit's answer and the id.
  std::pair<std::expected<void, ApiError>, std::uint64_t> add_subscription(std::string_view address, Cells more = {},
                                                                           std::uint64_t on_list = 0) {
    // Zero stands for no list given, and then the office's own list is used.
    std::vector<std::pair<std::string_view, Value>> cells{{"list", ref(on_list ? on_list : list)},
                                                          {"email", email(address)}};
    for (const auto& c : more) cells.push_back(c);
    FoundTable t = table("list_subscription");
    // The row is added and committed here in one transaction, so rules that are applied on commit
    // answer for this row alone.
    auto w = write();
    const std::uint64_t id = add_row(w, t.number, make_row(t.table, cells));
    // The id is known before the commit, so it comes back even when the commit is refused; a
    // caller has to look at the answer before using it.
    return {commit_answer(std::move(w)), id};
  }
  // For tests that take the subscription for granted. A refusal marks the test as failed but
  // doesn't stop it, and the id is returned all the same.
  std::uint64_t subscription(std::string_view address, Cells more = {}, std::uint64_t on_list = 0) {
    auto [answer, id] = add_subscription(address, more, on_list);
    if (!answer) ADD_FAILURE() << address << ": " << body(answer.error());
    return id;
  }
  // The column since is required, so it gets a fixed moment; only the address matters to the tests
  // that use this.
  std::uint64_t blacklisted(std::string_view address, Value reason = Value()) {
    return insert("blacklist", {{"email", email(address)}, {"since", Value::Timestamp{1}}, {"reason", std::move(reason)}});
  }
  // Fills the required columns and writes the state directly, so a mailing can start out as
  // sending without send_mailing having run.
  std::uint64_t mailing(std::string_view subject, std::string_view state = "draft") {
    return insert("mailing", {{"subject", text(subject)},
                              {"from_name", text("De Redactie")},
                              {"from_email", email("redactie@example.nl")},
                              {"list", ref(list)},
                              {"body", text("Beste lezer,")},
                              {"state", choice("mailing", "state", state)}});
  }

  // True only when the cell holds a true Boolean; an empty cell gives false.
  bool opted_out(std::uint64_t id) { return cell_of("list_subscription", id, "opted_out") == Value(Value::Boolean{true}); }

  // Stores the bytes as a pending attachment and returns the digest in hex, the form in which
  // import_subscribers takes its file argument. If storing fails, the test is marked as failed and
  // an empty text is returned, so the test goes on.
  std::string upload(std::string_view bytes) {
    auto digest = write_pending_attachment(*engine, bytes);
    if (!digest) ADD_FAILURE() << digest.error();
    return digest ? to_hex(std::span<const std::uint8_t>(*digest)) : std::string();
  }

  // The zero is set before the constructor's body runs, which then replaces it by the id of the
  // inserted list.
  std::uint64_t list = 0;
};

// The rows of a report's answer as compact JSON, one text per row.
inline std::vector<std::string> report_rows(const boost::json::object& answer) {
  // An answer without rows, or with rows that are no array, throws here instead of giving an empty
  // list, so it can't pass for a report that found nothing.
  std::vector<std::string> out;
  for (const auto& row : answer.at("rows").as_array()) out.push_back(boost::json::serialize(row));
  return out;
}

}  // namespace tarnivel::mailing_test
