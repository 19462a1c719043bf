#include "logic/projects/projects.h"

#include <gtest/gtest.h>

#include "logic/ledger/journal_entries.h"
#include "logic/projects/projects_fixture.h"

namespace tarnivel::projects_test {
namespace {

using namespace projects_test;

class ProjectsForEntries : public ::testing::Test {
 protected:
  Contractor books;
  std::uint64_t bridge = books.project("P-BRUG", books.client);
  std::uint64_t tunnel = books.project("P-TUNNEL", books.client);

  // A final entry of two lines on the source; the second line may name a project already.
  std::uint64_t book_on(Value source, Value second_project = Value()) {
    auto w = books.write();
    auto entry = book_entry(w, books.general_journal, day_number("2026-03-02"), Value(), std::move(source), Value(),
                            Value(), {line(books.expense, 10000), line(books.payables, -10000)});
    EXPECT_TRUE(entry);
    if (!second_project.is_null()) {
      FoundTable lines = books.table("ledger_line");
      for (std::uint64_t id : ids_by_index(w, lines, "entry", std::vector<Value>{ref(*entry)}))
        if (cell(lines.table, *w.get_row(lines.number, id), "amount") == cents(-10000))
          set_row_column(w, lines, id, "project", second_project);
    }
    auto done = books.commit_answer(std::move(w));
    EXPECT_TRUE(done) << (done ? "" : body(done.error()));
    return entry.value_or(0);
  }
  // The projects of the entry's lines by position.
  std::vector<std::string> line_projects(std::uint64_t entry) {
    FoundTable lines = books.table("ledger_line");
    std::map<std::int64_t, std::string> by_position;
    for (const Row& row : books.rows("ledger_line"))
      if (cell(lines.table, row, "entry") == ref(entry))
        by_position[cell(lines.table, row, "position").get<Value::Integer>().value] =
            cell_words(cell(lines.table, row, "project"));
    std::vector<std::string> out;
    for (auto& [position, project] : by_position) out.push_back(project);
    return out;
  }
  Value document_source(std::string_view table_name, std::uint64_t id) { return any(books.table(table_name).number, id); }
  std::string p(std::uint64_t id) { return "#" + std::to_string(id); }

  std::uint64_t purchase(Value project, std::vector<Value> line_projects) {
    std::vector<Line> lines;
    for (Value& project_of_line : line_projects)
      lines.push_back({{"description", text("Zand")}, {"quantity", quantity("1")}, {"price", price("100")},
                       {"vat_code", ref(books.i21)}, {"account", ref(books.expense)}, {"project", project_of_line}});
    auto written = books.write_document(PURCHASE_FAMILY,
                                        {{"supplier", ref(books.supplier)}, {"date", day("2026-03-02")},
                                         {"project", std::move(project)}},
                                        std::move(lines));
    EXPECT_TRUE(written.answer) << (written.answer ? "" : body(written.answer.error()));
    return written.document;
  }
};

TEST_F(ProjectsForEntries, APostedInvoiceOfAProjectCarriesItOnItsLines) {
  auto written = books.write_document(SALES_FAMILY,
                                      {{"client", ref(books.client)}, {"date", day("2026-03-02")},
                                       {"state", books.choice("sales_document", "state", "sent")},
                                       {"project", ref(bridge)}},
                                      {{{"description", text("Fundering")}, {"quantity", quantity("1")},
                                        {"price", price("1000")}, {"vat_code", ref(books.v21)},
                                        {"account", ref(books.revenue)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::uint64_t entry = books.entry_of("sales_document", written.document);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(line_projects(entry), (std::vector<std::string>{p(bridge), p(bridge), p(bridge)}));
}

TEST_F(ProjectsForEntries, ADocumentsProjectFillsOnlyLinesWithout) {
  const std::uint64_t document = purchase(ref(bridge), {Value()});
  const std::uint64_t entry = book_on(document_source("purchase_document", document), ref(tunnel));
  EXPECT_EQ(line_projects(entry), (std::vector<std::string>{p(bridge), p(tunnel)}));
}

TEST_F(ProjectsForEntries, ADocumentWithoutProjectTakesTheOneItsLinesName) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> projects;  // 0: a line without project
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one project and an empty line", {bridge, 0, bridge}, {p(bridge), p(bridge)}},
      {"two projects", {bridge, tunnel}, {"-", "-"}},
      {"no project", {0}, {"-", "-"}},
  };
  for (const Case& c : cases) {
    std::vector<Value> cells;
    for (std::uint64_t id : c.projects) cells.push_back(id ? ref(id) : Value());
    const std::uint64_t document = purchase(Value(), cells);
    EXPECT_EQ(line_projects(book_on(document_source("purchase_document", document))), c.expected) << c.name;
  }
}

TEST_F(ProjectsForEntries, OnlyNewEntriesOfDocumentsAreFilled) {
  // A sales document without project: its lines have no project column to ask.
  auto written = books.invoice("draft", "2026-03-02", {{{"description", text("Werk")}, {"quantity", quantity("1")},
                                                        {"price", price("10")}, {"vat_code", ref(books.v21)}}});
  ASSERT_TRUE(written.answer);
  EXPECT_EQ(line_projects(book_on(document_source("sales_document", written.document))),
            (std::vector<std::string>{"-", "-"}));
  // Another table, or no source.
  EXPECT_EQ(line_projects(book_on(document_source("project", bridge))), (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(line_projects(book_on(Value())), (std::vector<std::string>{"-", "-"}));

  // An entry changed later keeps its lines as they are.
  const std::uint64_t document = purchase(ref(bridge), {Value()});
  const std::uint64_t later =
      books.provisional(books.general_journal, "2026-03-02", {{books.expense, 10000}, {books.payables, -10000}});
  auto changed = books.change("entry", later, {{"source", document_source("purchase_document", document)}});
  ASSERT_TRUE(changed) << body(changed.error());
  EXPECT_EQ(line_projects(later), (std::vector<std::string>{"-", "-"}));
}

TEST(ProjectsForEntriesRelease, ADocumentTableWithoutProjectColumnFillsNothing) {
  Contractor books(contractor_release_text(without_column("purchase_document", "project")));
  const std::uint64_t bridge = books.project("P-BRUG", books.client);
  auto written = books.write_document(PURCHASE_FAMILY, {{"supplier", ref(books.supplier)}, {"date", day("2026-03-02")}},
                                      {{{"description", text("Zand")}, {"quantity", quantity("1")},
                                        {"price", price("100")}, {"vat_code", ref(books.i21)},
                                        {"account", ref(books.expense)}, {"project", ref(bridge)}}});
  ASSERT_TRUE(written.answer);
  auto w = books.write();
  auto entry = book_entry(w, books.general_journal, day_number("2026-03-02"), Value(),
                          any(books.table("purchase_document").number, written.document), Value(), Value(),
                          {line(books.expense, 100), line(books.payables, -100)});
  ASSERT_TRUE(books.commit_answer(std::move(w)));
  FoundTable lines = books.table("ledger_line");
  for (const Row& row : books.rows("ledger_line"))
    if (cell(lines.table, row, "entry") == ref(*entry)) {
      EXPECT_TRUE(cell(lines.table, row, "project").is_null());
    }
}

}  // namespace
}  // namespace tarnivel
