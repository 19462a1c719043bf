// The consignment note of a transport order: layout, texts, file framing, the attachment
// row and what a reprint keeps.
#include <gtest/gtest.h>

#include "quiet_regex.h"

#include "logic/transport/cmr_note.h"
#include "logic/common/pdf_checks.h"
#include "logic/transport/transport_fixture.h"

namespace tarnivel::cmr_note_test {
namespace {

using namespace transport_test;

// Fixture with a carrier, a sender and a consignee, plus helpers that create an order and read
// back the printed PDF. The tests look at the raw bytes of the file, so they depend on a content
// stream that is not compressed. Some names hold umlauts and an ß to exercise the conversion from
// UTF-8 to the single-byte text of the PDF.
class ConsignmentNote : public ::testing::Test {
 protected:
  void SetUp() override {
    // The carrier on the note comes from these settings, not from the order.
    depot.settings({{"name", text("Van Dijk Transport")}, {"address", place("Havenweg", "4", "3011 AA", "Rotterdam", "NL")}});
    sender = depot.relation_at("Kaashandel Gouda", place("Markt", "1", "2801 JA", "Gouda", "NL"));
    consignee = depot.relation_at("Käse Müller", place("Hauptstraße", "9", "50667", "Köln", "DE"));
  }

  // Loading is always in NL, so to_country decides whether the order crosses a border: "DE" does,
  // "NL" does not. The extra cells are written by a second change, after the insert has already
  // given the order its number.
  std::uint64_t order(std::string_view to_country, Cells extra = {}) {
    const std::uint64_t id = depot.insert(
        "transport_order", {{"load_at", when("2026-03-04T06:00:00Z")}, {"deliver_at", when("2026-03-04T23:30:00Z")},
                            {"from", place("Industrieweg", "12", "2801 AB", "Gouda", "NL")},
                            {"to", place("Ringstraße", "3", "50667", "Köln", std::string(to_country))},
                            {"customer", ref(sender)}, {"consignee", ref(consignee)}, {"goods", text("Kaas")},
                            {"packages", Value::Integer{12}}, {"weight", quantity("1250")}, {"price", amount("350")},
                            {"reference", text("PO-77")}});
    if (extra.size() > 0) {
      EXPECT_TRUE(depot.change("transport_order", id, extra));
    }
    return id;
  }

  // The last note printed for the order: its attachment row and the PDF's bytes.
  std::pair<Row, std::string> last_note(std::uint64_t id) {
    auto notes = depot.attachments_of("transport_order", id);
    // Calling back() on an empty list would be undefined; the exception makes the test fail with a
    // clear reason instead.
    if (notes.empty()) throw std::runtime_error("no note");
    const Table& t = depot.table("attachment").table;
    std::string bytes = depot.attachment_bytes(cell(t, notes.back(), "hash"));
    return {notes.back(), bytes};
  }
  std::string name_of(const Row& attachment) {
    return std::string(cell_text(cell(depot.table("attachment").table, attachment, "name")));
  }

  // The lines of the content stream.
  static std::vector<std::string> content_lines(const std::string& pdf) {
    // Skips the 7 bytes of "stream\n". The first match is the opening keyword, since "endstream"
    // comes after it.
    const std::size_t start = pdf.find("stream\n") + 7;
    const std::size_t end = pdf.find("endstream");
    std::vector<std::string> lines;
    std::string content = pdf.substr(start, end - start);
    // Each line of the content, the last included, ends in a newline, and the loop relies on that
    // to step past it.
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t next = content.find('\n', at);
      lines.push_back(content.substr(at, next - at));
      at = next + 1;
    }
    return lines;
  }

  Depot depot;
  std::uint64_t sender = 0, consignee = 0;
};

// Pins the full international note: the attachment row, the kind and number written back to the
// order, and each line of the page. Making the note out on 5 March while loading is on the 4th
// keeps the two dates apart.
TEST_F(ConsignmentNote, AcrossABorderIsACmrNoteWithItsClause) {
  const std::uint64_t id = order("DE");
  ASSERT_TRUE(depot.call_on(print_consignment_note, "2026-03-05", id));
  auto [attachment, pdf] = last_note(id);
  EXPECT_EQ(name_of(attachment), "cmr-TR2026-0001.pdf");
  const Table& t = depot.table("attachment").table;
  EXPECT_EQ(cell(t, attachment, "media_type"), Value{Value::Checked{"application/pdf"}});
  // The stored size counts the bytes of the file, not characters.
  EXPECT_EQ(cell(t, attachment, "size"), Value{Value::Integer{static_cast<std::int64_t>(pdf.size())}});
  EXPECT_EQ(cell(t, attachment, "role"), depot.choice("attachment", "role", "pdf"));
  EXPECT_EQ(depot.choice_of("transport_order", id, "note_kind"), "cmr");
  EXPECT_EQ(depot.cell_of("transport_order", id, "note_number"), Value{Value::Code{"TR2026-0001"}});

  // Every baseline lies 1.5 times its own font size below the previous one: 15 points for size 10
  // and 13.5 for size 9. A box of heading and text thus takes 28.5 points, as from 761.0 to 747.5
  // to 732.5. Parentheses inside a text are escaped, because they delimit PDF strings, and
  // accented letters are single bytes such as F6 for ö. Some literals are split after \xDF since
  // the e that follows would otherwise be read as part of the hex escape.
  const std::vector<std::string> expected = {
      "BT",
      "/F2 16 Tf 1 0 0 1 50 776.0 Tm (CMR - International consignment note / Internationale vrachtbrief) Tj",
      "/F1 10 Tf 1 0 0 1 50 761.0 Tm (No. TR2026-0001) Tj",
      "/F2 9 Tf 1 0 0 1 50 747.5 Tm (\\(a\\) Made out / Opgemaakt) Tj",
      "/F1 10 Tf 1 0 0 1 50 732.5 Tm (2801 AB Gouda, 2026-03-05) Tj",
      "/F2 9 Tf 1 0 0 1 50 719.0 Tm (\\(b\\) Sender / Afzender) Tj",
      "/F1 10 Tf 1 0 0 1 50 704.0 Tm (Kaashandel Gouda, Markt 1, 2801 JA Gouda, NL) Tj",
      "/F2 9 Tf 1 0 0 1 50 690.5 Tm (\\(c\\) Carrier / Vervoerder) Tj",
      "/F1 10 Tf 1 0 0 1 50 675.5 Tm (Van Dijk Transport, Havenweg 4, 3011 AA Rotterdam, NL) Tj",
      "/F2 9 Tf 1 0 0 1 50 662.0 Tm (\\(d\\) Taking over / Inontvangstneming) Tj",
      "/F1 10 Tf 1 0 0 1 50 647.0 Tm (Industrieweg 12, 2801 AB Gouda, NL, 2026-03-04) Tj",
      "/F2 9 Tf 1 0 0 1 50 633.5 Tm (\\(d\\) Delivery / Aflevering) Tj",
      // Delivered 23:30 UTC: already the next day in Amsterdam.
      "/F1 10 Tf 1 0 0 1 50 618.5 Tm (Ringstra\xDF" "e 3, 50667 K\xF6ln, DE, 2026-03-05) Tj",
      "/F2 9 Tf 1 0 0 1 50 605.0 Tm (\\(e\\) Consignee / Geadresseerde) Tj",
      "/F1 10 Tf 1 0 0 1 50 590.0 Tm (K\xE4se M\xFCller, Hauptstra\xDF" "e 9, 50667 K\xF6ln, DE) Tj",
      "/F2 9 Tf 1 0 0 1 50 576.5 Tm (\\(f\\) Goods / Goederen) Tj",
      "/F1 10 Tf 1 0 0 1 50 561.5 Tm (Kaas) Tj",
      "/F2 9 Tf 1 0 0 1 50 548.0 Tm (\\(g\\) Packages / Colli) Tj",
      "/F1 10 Tf 1 0 0 1 50 533.0 Tm (12) Tj",
      "/F2 9 Tf 1 0 0 1 50 519.5 Tm (\\(h\\) Gross weight / Brutogewicht) Tj",
      "/F1 10 Tf 1 0 0 1 50 504.5 Tm (1250 kg) Tj",
      "/F2 9 Tf 1 0 0 1 50 491.0 Tm (\\(i\\) Charges / Vrachtprijs) Tj",
      "/F1 10 Tf 1 0 0 1 50 476.0 Tm (350.00) Tj",
      "/F2 9 Tf 1 0 0 1 50 462.5 Tm (Reference / Referentie) Tj",
      "/F1 10 Tf 1 0 0 1 50 447.5 Tm (PO-77) Tj",
      "/F2 9 Tf 1 0 0 1 50 434.0 Tm (\\(k\\)) Tj",
      "/F1 10 Tf 1 0 0 1 50 419.0 Tm (This carriage is subject, notwithstanding any clause to the contrary, to the "
      "Convention on the Contract for the) Tj",
      "/F1 10 Tf 1 0 0 1 50 404.0 Tm (International Carriage of Goods by Road \\(CMR\\).) Tj",
      "/F1 10 Tf 1 0 0 1 50 389.0 Tm () Tj",
      "/F1 10 Tf 1 0 0 1 50 374.0 Tm (Signature sender / Afzender            Signature carrier / Vervoerder            "
      "Signature consignee / Geadresseerde) Tj",
      "ET",
  };
  EXPECT_EQ(content_lines(pdf), expected);
  logic_test::expect_valid_pdf(pdf);
  // Reading the text back must undo both the single-byte encoding and the escaped parentheses.
  const std::string words = logic_test::pdf_text(pdf);
  EXPECT_NE(words.find("Käse Müller"), std::string::npos) << words;
  EXPECT_NE(words.find("International Carriage of Goods by Road (CMR)."), std::string::npos) << words;
}

// Checks the structure a PDF reader needs to find its way: header, objects, cross-reference table,
// trailer and stream length. The offsets are byte positions, so any change in the bytes written
// before an object moves its entry.
TEST_F(ConsignmentNote, TheFileFramingPointsAtItsObjects) {
  const std::uint64_t id = order("NL");
  ASSERT_TRUE(depot.call_on(print_consignment_note, "2026-03-05", id));
  const std::string pdf = last_note(id).second;
  ASSERT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
  // The header takes 9 bytes, so the first object starts at offset 9.
  EXPECT_EQ(pdf.find("1 0 obj\n"), 9u);
  // "startxref\n" contains the same text, but it stands behind the table, so the first match is
  // the table itself.
  const std::size_t xref = pdf.find("xref\n");
  std::smatch found;
  const std::string tail = pdf.substr(xref);
  ASSERT_TRUE(std::regex_search(tail, found, std::regex("startxref\n([0-9]+)\n%%EOF\n$")));
  EXPECT_EQ(std::stoul(found[1]), xref);
  // Size counts the free entry 0 as well: six objects make 7.
  EXPECT_NE(tail.find("trailer\n<< /Size 7 /Root 1 0 R >>\n"), std::string::npos);
  // Each entry gives the offset of its object's header line: 20 bytes an entry, after
  // "xref\n0 7\n" and the free entry.
  ASSERT_EQ(tail.substr(0, 9), "xref\n0 7\n");
  for (std::size_t object = 1; object <= 6; ++object) {
    const std::string entry = tail.substr(9 + 20 * object, 20);
    // Ten digits of offset and these ten characters make the fixed 20 bytes; the space before the
    // newline is part of that width.
    ASSERT_EQ(entry.substr(10), " 00000 n \n");
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    // Comparing 8 characters works because the object numbers have a single digit.
    EXPECT_EQ(pdf.substr(offset, 8), std::to_string(object) + " 0 obj\n");
  }
  EXPECT_EQ(pdf.find("/Info"), std::string::npos);
  // Lines end in a bare newline throughout the file.
  EXPECT_EQ(pdf.find('\r'), std::string::npos);
  const std::size_t length_at = pdf.find("/Length ") + 8;
  const std::size_t stream_at = pdf.find("stream\n") + 7;
  // The declared length runs from just after "stream\n" up to "endstream", so it includes the
  // newline that closes the last content line.
  EXPECT_EQ(std::stoul(pdf.substr(length_at)), pdf.find("endstream") - stream_at);
}

TEST_F(ConsignmentNote, WithinOneCountryOrByChoiceItIsTheNationalNote) {
  const std::uint64_t home = order("NL");
  // Crosses a border, but a kind already set on the order goes before the one that follows from
  // the countries.
  const std::uint64_t chosen = order("DE", {{"note_kind", depot.choice("transport_order", "note_kind", "national")}});
  for (std::uint64_t id : {home, chosen}) {
    ASSERT_TRUE(depot.call_on(print_consignment_note, "2026-03-05", id));
    auto [attachment, pdf] = last_note(id);
    // Only the prefix is compared, as the two orders have different numbers.
    EXPECT_EQ(name_of(attachment).substr(0, 12), "vrachtbrief-");
    EXPECT_EQ(depot.choice_of("transport_order", id, "note_kind"), "national");
    const std::vector<std::string> lines = content_lines(pdf);
    EXPECT_EQ(lines[1], "/F2 16 Tf 1 0 0 1 50 776.0 Tm (Vrachtbrief / Consignment note) Tj");
    // Three lines fewer than the international note's 31: the (k) heading and the two lines of its
    // clause are gone. The empty line and the signatures therefore move up to 25 and 26.
    EXPECT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[25], "/F1 10 Tf 1 0 0 1 50 432.5 Tm () Tj");
    EXPECT_EQ(lines[26].substr(0, 34), "/F1 10 Tf 1 0 0 1 50 417.5 Tm (Sig");
  }
}

// The first print stores kind and number on the order, and a reprint uses those. Here the order
// afterwards gets another number and a destination in NL, which on a first print would give a
// national note under the new number.
TEST_F(ConsignmentNote, AReprintKeepsKindAndNumberAndAddsAnAttachment) {
  const std::uint64_t id = order("DE");
  ASSERT_TRUE(depot.run("print_consignment_note", id));
  ASSERT_TRUE(depot.change("transport_order", id,
                           {{"number", Value::SerialNumber{"X", 9, 2}},
                            {"to", place("Dorpsstraat", "1", "1234 AB", "Ergens", "NL")}}));
  ASSERT_TRUE(depot.run("print_consignment_note", id));
  auto notes = depot.attachments_of("transport_order", id);
  // The earlier file stays: a reprint adds a second attachment with the same name rather than
  // replacing it.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(name_of(notes[1]), "cmr-TR2026-0001.pdf");
  EXPECT_EQ(depot.choice_of("transport_order", id, "note_kind"), "cmr");
}

TEST_F(ConsignmentNote, EmptyCellsLeaveTheirBoxesEmpty) {
  // Text that needs care on its way into a PDF string: parentheses, a backslash, an accented
  // letter, a newline, a euro sign and an en dash.
  const std::uint64_t id = depot.insert("transport_order", {{"goods", text("Kist (groot) \\ cr\xC3\xA8me\nregel \xE2\x82\xAC 5 \xE2\x80\x93 6")},
                                                            {"weight", quantity("12.5")}, {"load_at", when("2026-03-04T06:00:00Z")}});
  ASSERT_TRUE(depot.call_on(print_consignment_note, "2026-03-05", id));
  auto [attachment, pdf] = last_note(id);
  const std::vector<std::string> lines = content_lines(pdf);
  EXPECT_EQ(lines[4], "/F1 10 Tf 1 0 0 1 50 732.5 Tm (, 2026-03-05) Tj");
  EXPECT_EQ(lines[6], "/F1 10 Tf 1 0 0 1 50 704.0 Tm () Tj");
  EXPECT_EQ(lines[8], "/F1 10 Tf 1 0 0 1 50 675.5 Tm (Van Dijk Transport, Havenweg 4, 3011 AA Rotterdam, NL) Tj");
  EXPECT_EQ(lines[10], "/F1 10 Tf 1 0 0 1 50 647.0 Tm (, 2026-03-04) Tj");
  EXPECT_EQ(lines[12], "/F1 10 Tf 1 0 0 1 50 618.5 Tm (, ) Tj");
  // Parentheses and the backslash are escaped, è becomes the byte E8 and the en dash a plain
  // hyphen. The newline and the euro sign each turn into a question mark, so the goods stay on one
  // line.
  EXPECT_EQ(lines[16], "/F1 10 Tf 1 0 0 1 50 561.5 Tm (Kist \\(groot\\) \\\\ cr\xE8me?regel ? 5 - 6) Tj");
  EXPECT_EQ(lines[18], "/F1 10 Tf 1 0 0 1 50 533.0 Tm () Tj");
  EXPECT_EQ(lines[20], "/F1 10 Tf 1 0 0 1 50 504.5 Tm (12.5 kg) Tj");
  EXPECT_EQ(lines[22], "/F1 10 Tf 1 0 0 1 50 476.0 Tm () Tj");
  logic_test::expect_valid_pdf(pdf);
}

TEST_F(ConsignmentNote, WithoutAnyNumberTheNoteHasNone) {
  const std::uint64_t id = order("NL");
  FoundTable orders = depot.table("transport_order");
  // The hook numbers an order without a number at the commit that writes it; a note
  // printed in that transaction still finds none.
  auto w2 = depot.write();
  // Clears the number the order got when it was inserted, inside the transaction that will also
  // print.
  set_row_column(w2, orders, id, "number", Value{});
  const boost::json::object arguments;
  // Built by hand instead of going through call_on, so that the action works in w2 and sees the
  // cleared number before any commit can fill it again.
  ActionCall call{id, w2, depot.state, arguments, day_number("2026-03-05")};
  ASSERT_TRUE(print_consignment_note(call));
  ASSERT_TRUE(depot.commit_answer(std::move(w2)));
  auto [attachment, pdf] = last_note(id);
  EXPECT_EQ(name_of(attachment), "vrachtbrief-.pdf");
  EXPECT_EQ(content_lines(pdf)[2], "/F1 10 Tf 1 0 0 1 50 761.0 Tm (No. ) Tj");
  EXPECT_EQ(depot.cell_of("transport_order", id, "note_number"), Value{Value::Code{""}});
}

// No order id and an id without a row are refused alike, and neither leaves an attachment behind.
TEST_F(ConsignmentNote, RefusesWithoutItsOrder) {
  EXPECT_EQ(depot.call_on(print_consignment_note, "2026-03-05", std::nullopt).error().code, "missing");
  EXPECT_EQ(depot.call_on(print_consignment_note, "2026-03-05", 999).error().code, "missing");
  EXPECT_TRUE(depot.rows("attachment").empty());
}

}  // namespace
}  // namespace tarnivel
