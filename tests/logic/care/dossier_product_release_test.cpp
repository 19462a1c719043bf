// Dossiers on the release the product ships: a practitioner keeps a client's dossier
// with a session and two measurements, reads its timeline and the course of the
// measurements, gives the client a copy, closes it; the owner sees it come due for
// destruction and destroys it at the client's request.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/tables/table_trees.h"
#include "logic/core/shipped_administration.h"
#include "types/time.h"

namespace tarnivel::dossier_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

TEST(DossierInTheShippedRelease, ADossierIsKeptCopiedClosedAndDestroyed) {
  ShippedAdministration practice;
  const char* role = "practitioner";
  auto therapist = practice.insert("owner", "relation", {{"kind", "employee"}, {"name", "De Boer"}, {"is_person", true}});
  ASSERT_TRUE(therapist) << answer_text(therapist);
  auto client = practice.insert(role, "relation", {{"kind", "client"}, {"name", "Jansen"}, {"is_person", true}});
  ASSERT_TRUE(client) << answer_text(client);
  auto scale = practice.insert(role, "instrument", {{"code", "NPRS"}, {"name", "Pijnschaal"}});
  ASSERT_TRUE(scale) << answer_text(scale);
  auto dossier = practice.insert(role, "dossier", {{"client", id_of(client)}, {"practitioner", id_of(therapist)},
                                                  {"opened", "2026-01-10"}, {"consent", true}, {"goal", "Pijnvrij"}});
  ASSERT_TRUE(dossier) << answer_text(dossier);
  const std::uint64_t id = id_of(dossier);
  EXPECT_TRUE(practice.cell_of("dossier", id, "number").is<Value::SerialNumber>());
  auto entry = [&](boost::json::object row) {
    row["dossier"] = id;
    row["practitioner"] = id_of(therapist);
    auto made = practice.insert(role, "dossier_entry", row);
    EXPECT_TRUE(made) << answer_text(made);
    return id_of(made);
  };
  entry({{"kind", "measurement"}, {"date", "2026-02-10"}, {"instrument", id_of(scale)}, {"value", "4"}});
  entry({{"kind", "session"}, {"date", "2026-01-10"}, {"text", "Intake en eerste behandeling"}, {"duration", 1800}});
  entry({{"kind", "measurement"}, {"date", "2026-01-10"}, {"instrument", id_of(scale)}, {"value", "7"}});

  // date, kind, practitioner, text, duration, shared: by date, then as entered.
  auto timeline = practice.report(role, "dossier_timeline", {{"dossier", id}});
  ASSERT_TRUE(timeline) << answer_text(timeline);
  const boost::json::array& entries = timeline->at("rows").as_array();
  ASSERT_EQ(entries.size(), 3u) << answer_text(timeline);
  EXPECT_EQ(entries[0].at(0), "2026-01-10");
  EXPECT_EQ(entries[0].at(1), "session");
  EXPECT_EQ(entries[0].at(2), boost::json::value(id_of(therapist)));
  EXPECT_EQ(entries[0].at(3), "Intake en eerste behandeling");
  EXPECT_EQ(entries[1].at(1), "measurement");
  EXPECT_EQ(entries[2].at(0), "2026-02-10");

  auto course = practice.report(role, "measurement_course", {{"dossier", id}, {"instrument", id_of(scale)}});
  ASSERT_TRUE(course) << answer_text(course);
  const std::string instrument = std::to_string(id_of(scale));
  EXPECT_EQ(boost::json::serialize(course->at("rows")),
            R"([["2026-01-10",)" + instrument + R"(,"7"],["2026-02-10",)" + instrument + R"(,"4"]])");

  // The client's copy: a page attached to the dossier, with the shared session in it.
  auto copied = practice.run(role, "give_copy", id);
  ASSERT_TRUE(copied) << answer_text(copied);
  const FoundTable attachments = practice.table("attachment");
  std::size_t pages = 0;
  for (const Row& attachment : practice.rows("attachment"))
    if (cell_text(cell(attachments.table, attachment, "name")).starts_with("dossier-")) ++pages;
  EXPECT_EQ(pages, 1u);

  auto closed = practice.run(role, "close_dossier", id);
  ASSERT_TRUE(closed) << answer_text(closed);
  const Value until = practice.cell_of("dossier", id, "retention_until");
  ASSERT_TRUE(until.is<Value::Date>());

  // Due for destruction by the end of its retention, not before.
  auto due = practice.report("owner", "retention_due", {{"until", "2099-12-31"}});
  ASSERT_TRUE(due) << answer_text(due);
  const boost::json::array& dossiers = due->at("rows").as_array();
  ASSERT_EQ(dossiers.size(), 1u) << answer_text(due);
  EXPECT_EQ(dossiers[0].at(0), boost::json::value(id));
  EXPECT_EQ(dossiers[0].at(1), boost::json::value(id_of(client)));
  EXPECT_EQ(dossiers[0].at(3), boost::json::value(format_date(until.get<Value::Date>().day)));
  auto not_yet = practice.report("owner", "retention_due", {{"until", "2026-01-01"}});
  ASSERT_TRUE(not_yet) << answer_text(not_yet);
  EXPECT_TRUE(not_yet->at("rows").as_array().empty());

  // The client asks for it to be destroyed before its time: the dossier and its entries go.
  auto destroyed = practice.run(role, "destroy_dossier", id, {{"request", true}});
  ASSERT_TRUE(destroyed) << answer_text(destroyed);
  auto erased = [&](std::string_view table, std::uint64_t row) {
    auto reader = begin_read(practice.engine(), practice.whole_view());
    return read_erased_mark(reader.snapshot(), practice.table(table).number, row).has_value();
  };
  EXPECT_TRUE(erased("dossier", id));
  for (const Row& left : practice.rows("dossier_entry")) EXPECT_TRUE(erased("dossier_entry", left.id));
  for (const Row& left : practice.rows("attachment"))
    if (cell_text(cell(attachments.table, left, "name")).starts_with("dossier-")) {
      EXPECT_TRUE(erased("attachment", left.id));
    }
  auto gone = practice.read(role, "dossier", id);
  ASSERT_TRUE(gone) << answer_text(gone);
  EXPECT_TRUE(gone->at("client").is_null()) << answer_text(gone);
}

}  // namespace
}  // namespace tarnivel::dossier_product_release_test
