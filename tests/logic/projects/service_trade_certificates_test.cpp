// The release the product ships leaves this module's tables out, so these tests run on
// a fixture release of their own.
#include "logic/projects/service_trade_certificates.h"

#include <gtest/gtest.h>

#include "logic/projects/projects_fixture.h"

namespace tarnivel::service_trade_certificates_test {
namespace {

using namespace projects_test;

class ExamCertificates : public ::testing::Test {
 protected:
  Contractor books;

  std::uint64_t exam(Value level = text("B1")) {
    return books.insert("exam", {{"client", ref(books.client)}, {"level", std::move(level)}});
  }
  std::string issue(std::uint64_t id, std::string_view today) {
    auto done = books.call_on(issue_certificate, today, id);
    if (!done) return body(done.error());
    FoundTable t = books.table("certificate");
    for (const Row& row : books.rows("certificate"))
      if (cell(t.table, row, "exam") == ref(id)) return cell_words(cell(t.table, row, "number"));
    return "";
  }
  void stored(Value number) { books.insert("certificate", {{"number", std::move(number)}}); }
};

TEST_F(ExamCertificates, NumbersRunPerYear) {
  EXPECT_EQ(issue(exam(), "2026-03-02"), "2026-0001");
  EXPECT_EQ(issue(exam(), "2026-12-31"), "2026-0002");
  EXPECT_EQ(issue(exam(), "2027-01-01"), "2027-0001");
  stored(Value::Code{"2026-0007"});
  stored(Value::Code{"2026-+0008"});
  stored(Value::Code{"2026-00A9"});   // letters after the year
  stored(Value::Code{"0099"});        // no year
  EXPECT_EQ(issue(exam(), "2026-06-01"), "2026-0009");
  stored(Value::Code{"2026-9999"});
  EXPECT_EQ(issue(exam(), "2026-06-01"), "2026-10000");
}

TEST_F(ExamCertificates, TheCertificateCopiesTheExamOnce) {
  const std::uint64_t id = exam(Value());
  ASSERT_EQ(issue(id, "2026-03-02"), "2026-0001");
  FoundTable t = books.table("certificate");
  const Row certificate = books.rows("certificate").front();
  EXPECT_EQ(cell(t.table, certificate, "client"), ref(books.client));
  EXPECT_TRUE(cell(t.table, certificate, "level").is_null());
  EXPECT_EQ(cell_words(cell(t.table, certificate, "issued")), "2026-03-02");

  EXPECT_EQ(issue(id, "2026-03-03"), state_body("issued"));
  EXPECT_EQ(books.rows("certificate").size(), 1u);
  EXPECT_EQ(issue(999, "2026-03-03"), R"({"code":"missing","params":{},"column":null})");
}

TEST(ExamCertificatesRelease, ACertificateTableWithoutItsColumns) {
  Contractor books(contractor_release_text(without_column("certificate", "issued")));
  const std::uint64_t id = books.insert("exam", {{"level", text("A2")}});
  auto refused = books.call_on(issue_certificate, "2026-03-02", id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "missing");
}

TEST(CertificateSequence, OnlyDigitsAfterTheSeries) {
  EXPECT_EQ(certificate_sequence("2026-0042", "2026-"), std::optional<std::uint64_t>(42));
  EXPECT_EQ(certificate_sequence("2026-+7", "2026-"), std::optional<std::uint64_t>(7));
  for (const char* other : {"2026-", "2026-+", "2026--1", "2026-1 ", "2025-0001", "2026-99999999999999999999"})
    EXPECT_EQ(certificate_sequence(other, "2026-"), std::nullopt) << other;
}

}  // namespace
}  // namespace tarnivel
