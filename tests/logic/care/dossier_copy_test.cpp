// A client's copy of a dossier: the HTML page, what the caller may see of it, and the
// attachment that keeps it.
#include <gtest/gtest.h>

#include "logic/care/care_fixture.h"
#include "logic/care/dossier_copy.h"

namespace tarnivel::dossier_copy_test {
namespace {

using namespace care_test;

// Gives a dossier with five entries to the copy action and compares the HTML page it stores, byte
// for byte in the main test and by searching for fragments where roles hide fields. The action
// writes the page as an attachment, so `page` finds it through the hash in the last attachment row
// and reads the bytes back. This word list is one input of that page: labels missing from it, such
// as `kinds.refraction`, are printed as their own key. A change to a word here therefore also
// changes the expected page.
const std::string kWords = R"(
  "nl": {"tables.dossier": ["Dossier", "Dossiers"], "tables.dossier.client": "Cliënt",
         "tables.dossier.practitioner": "Behandelaar", "tables.dossier.state": "Status",
         "tables.dossier.state.active": "Actief", "tables.dossier.opened": "Geopend", "tables.dossier.goal": "Doel",
         "tables.dossier_entry.practitioner": "Behandelaar", "tables.dossier_entry.text": "Verslag",
         "kinds.note": "Notitie", "kinds.measurement": "Meting", "kinds.session": "Sessie",
         "kinds.measurement.instrument": "Meetinstrument"},
  "en": {"tables.dossier": ["File", "Files"]}
)";

// The start of the page up to the opening of the first table. The number appears twice, in the
// title and in the heading.
const std::string kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Dossier 2026-0001</title><style>body{font:11pt/1.4 "
    "serif;margin:2cm}table{border-collapse:collapse}td,th{text-align:left;vertical-align:top;padding:2pt 8pt 2pt "
    "0}h2{font-size:12pt;margin-top:18pt}</style></head><body><h1>Dossier 2026-0001</h1><table>";

class DossierCopy : public ::testing::Test {
 protected:
  // Entries are inserted out of date order, and one has no date, so the page has to sort them. The
  // two texts carry characters that need escaping and a line break.
  DossierCopy() {
    books.settings({{"language", text("nl")}});
    dossier = books.dossier({{"number", Value::SerialNumber{"2026-", 1, 4}},
                             {"opened", day("2026-01-10")},
                             {"state", books.choice("dossier", "state", "active")},
                             {"goal", text("Minder\npijn & meer")},
                             {"diagnosis_code", code("H52.1")}});
    const std::uint64_t tonometer = books.insert("instrument", {{"code", code("TON")}, {"name", text("Tonometer")}});
    books.entry(dossier, "note", {{"date", day("2026-02-01")}, {"practitioner", ref(books.practitioner)},
                                  {"text", text("a < b\nc")}, {"shared", yes()}});
    books.entry(dossier, "measurement", {{"date", day("2026-01-15")}, {"instrument", ref(tonometer)},
                                         {"value", quantity("12.5")}});
    // The only entry explicitly marked as not shared, and the only one absent from the page. The
    // measurement, the refraction and the session are given no `shared` value here and do appear.
    books.entry(dossier, "note", {{"date", day("2026-01-15")}, {"text", text("intern")}, {"shared", no()}});
    books.entry(dossier, "refraction", {{"source", books.choice("dossier_entry", "source", "subjective")},
                                        {"right_axis", integer(90)}});
    books.entry(dossier, "session", {{"date", day("2026-01-15")}, {"duration", seconds(3600)}});
  }

  // The page of the attachment the copy made (the last attachment row).
  std::string page() {
    auto rows = books.rows("attachment");
    if (rows.empty()) return {};
    const std::string_view hash = cell_text(cell(books.table("attachment").table, rows.back(), "hash"));
    return books.attachment_bytes(hash);
  }

  Dossiers books{kDossierTables, kWords};
  std::uint64_t dossier = 0;
};

TEST_F(DossierCopy, ThePageShowsTheDossierAndItsSharedEntriesByDate) {
  auto done = books.call_on(give_copy, "2026-03-01", dossier);
  ASSERT_TRUE(done) << body(done.error());
  // The undated refraction comes first, then both entries of 15 January in the order they were
  // inserted, then the note of 1 February. Fields without a value get no row in the tables. A line
  // break in the goal stays as it is, while one in an entry's text becomes a br element. The day
  // passed to the call closes the page.
  const std::string expected =
      kHead +
      "<tr><th>Cliënt</th><td>Anna de Vries</td></tr><tr><th>Behandelaar</th><td>Dr. Bakker</td></tr>"
      "<tr><th>Status</th><td>Actief</td></tr><tr><th>Geopend</th><td>2026-01-10</td></tr>"
      "<tr><th>Doel</th><td>Minder\npijn &amp; meer</td></tr>"
      "<tr><th>tables.dossier.diagnosis_code</th><td>H52.1</td></tr></table>"
      "<h2> \u2014 kinds.refraction</h2><table>"
      "<tr><th>tables.dossier_entry.source</th><td>tables.dossier_entry.source.subjective</td></tr>"
      "<tr><th>tables.dossier_entry.right_axis</th><td>90</td></tr></table>"
      "<h2>2026-01-15 \u2014 Meting</h2><table><tr><th>Meetinstrument</th><td>Tonometer</td></tr>"
      "<tr><th>tables.dossier_entry.value</th><td>12.5</td></tr></table>"
      "<h2>2026-01-15 \u2014 Sessie</h2><table><tr><th>tables.dossier_entry.duration</th><td>3600</td></tr></table>"
      "<h2>2026-02-01 \u2014 Notitie</h2><table><tr><th>Behandelaar</th><td>Dr. Bakker</td></tr>"
      "<tr><th>Verslag</th><td>a &lt; b<br>c</td></tr></table>"
      "<p><small>2026-03-01</small></p></body></html>";
  EXPECT_EQ(page(), expected);

  FoundTable attachments = books.table("attachment");
  ASSERT_EQ(books.rows("attachment").size(), 1u);
  const Row row = books.rows("attachment").front();
  EXPECT_EQ(cell(attachments.table, row, "name"), text("dossier-2026-0001.html"));
  EXPECT_EQ(cell(attachments.table, row, "media_type"), Value(Value::Checked{"text/html"}));
  // The size counts bytes and not characters: in UTF-8 the ë of "Cliënt" takes two.
  EXPECT_EQ(cell(attachments.table, row, "size"), integer(static_cast<std::int64_t>(expected.size())));
  // The reference holds the table's number next to the row id, since an id alone would not tell
  // which table is meant.
  EXPECT_EQ(cell(attachments.table, row, "attached_to"), any(books.table("dossier").number, dossier));
  EXPECT_EQ(books.choice_of("attachment", row.id, "role"), "export");
}

TEST_F(DossierCopy, ACallerWithoutThePractitionerRoleGetsNoRestrictedFields) {
  auto done = books.call_on(give_copy, "2026-03-01", dossier, "{}", {"staff"});
  ASSERT_TRUE(done) << body(done.error());
  const std::string copy = page();
  // The diagnosis code, the label of the note's text and the measured value must all be gone; the
  // search for "Verslag" shows that the label goes along with the hidden value.
  EXPECT_EQ(copy.find("H52.1"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("Verslag"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("12.5"), std::string::npos) << copy;
  EXPECT_NE(copy.find("Tonometer"), std::string::npos) << copy;
  // The note itself is still on the page with its heading and practitioner, so the role hides
  // fields and not whole entries.
  EXPECT_NE(copy.find("<h2>2026-02-01 \u2014 Notitie</h2><table><tr><th>Behandelaar</th>"), std::string::npos) << copy;
}

TEST_F(DossierCopy, TwoCopiesOfOneDayAreTwoRowsOfOneFile) {
  ASSERT_TRUE(books.call_on(give_copy, "2026-03-01", dossier));
  ASSERT_TRUE(books.call_on(give_copy, "2026-03-01", dossier));
  auto rows = books.rows("attachment");
  ASSERT_EQ(rows.size(), 2u);
  FoundTable attachments = books.table("attachment");
  // The page carries the day but no time, so two copies of an unchanged dossier on one day have
  // the same bytes and the same hash. Each copy still gets its own attachment row.
  EXPECT_EQ(cell(attachments.table, rows[0], "hash"), cell(attachments.table, rows[1], "hash"));
}

TEST_F(DossierCopy, Refusals) {
  // Called directly, the action answers a missing id and an unknown id with the same 404.
  EXPECT_EQ(body(books.call_on(give_copy, "2026-03-01", std::nullopt).error()), body(make_error(404, "missing")));
  EXPECT_EQ(body(books.call_on(give_copy, "2026-03-01", 999).error()), body(make_error(404, "missing")));
  // Run by its name, the action is refused without a dossier under another code, `required`. None
  // of the three attempts may leave an attachment behind.
  auto required = books.run("give_copy", std::nullopt);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().code, "required");
  EXPECT_TRUE(books.rows("attachment").empty());
}

TEST_F(DossierCopy, ReferenceLabelsFallBackToNumberAndCode) {
  const std::uint64_t coded = books.insert("relation", {{"code", code("ANNA")}});
  // This relation has a number and a code, and the number wins. Prefix R, number 7 and width 3
  // give R007.
  const std::uint64_t numbered = books.insert("relation", {{"number", Value::SerialNumber{"R", 7, 3}},
                                                           {"code", code("X")}});
  auto w = books.write();
  const boost::json::object arguments;
  // The call is put together by hand because the label function is tested on its own, outside an
  // action. The write in it is not committed.
  ActionCall call{dossier, w, books.state, arguments, day_number("2026-03-01")};
  FoundTable dossiers = books.table("dossier");
  // The dossier row exists only in memory, so it can point to relation 999 without a commit having
  // to accept that reference.
  const auto label = [&](Value client) {
    std::vector<Value> values = make_row(dossiers.table, {{"client", std::move(client)}});
    return format_reference_label(call, dossiers.table, values, "client");
  };
  EXPECT_EQ(label(ref(coded)), "ANNA");
  EXPECT_EQ(label(ref(numbered)), "R007");
  EXPECT_EQ(label(ref(999)), "");
  EXPECT_EQ(label(Value()), "");
  // The cells here are no references: a yes reads "true", and a choice number outside the column's
  // list gives an empty label, as does a column that does not exist.
  std::vector<Value> values = make_row(dossiers.table, {{"consent", yes()}, {"state", Value::Enum{9}}});
  EXPECT_EQ(format_reference_label(call, dossiers.table, values, "consent"), "true");
  EXPECT_EQ(format_reference_label(call, dossiers.table, values, "state"), "");
  EXPECT_EQ(format_reference_label(call, dossiers.table, values, "nothing"), "");
}

}  // namespace
}  // namespace tarnivel
