/*
 * Turns one transport order into a one-page PDF and records it. print_consignment_note reads the
 * order's cells into twelve box strings, page_items pairs them with their printed labels, and
 * consignment_note_pdf sets one text line per item and wraps the result in PDF objects. The bytes
 * are stored first, because the attachment row needs the hash that storing returns; the order
 * itself is written last. The boxes and labels are matched by position alone, so the two lists
 * have to change together.
 */
#include "logic/transport/cmr_note.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/db/attachments.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/numbering.h"
#include "logic/common/pdf_writer.h"
#include "logic/transport/transport_addresses.h"
#include "types/decimal.h"
#include "types/hex.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The escaped bytes are the UTF-8 em dash; note_string puts it on the page as "-".
constexpr std::string_view kCmrTitle = "CMR \xE2\x80\x94 International consignment note / Internationale vrachtbrief";
constexpr std::string_view kNationalTitle = "Vrachtbrief / Consignment note";
constexpr std::string_view kSignatures =
    "Signature sender / Afzender            Signature carrier / Vervoerder            "
    "Signature consignee / Geadresseerde";

// The next code point of UTF-8 text; none (one byte consumed) for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  // Read as unsigned char: where plain char is signed, a byte above 0x7F would be negative and
  // pass for ASCII in a comparison with 0x80.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t point = 0;
  // The smallest code point that needs a sequence of this length. It exposes overlong forms: C0 AF
  // decodes to 0x2F, which is below 0x80, and is refused.
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    ++at;
    return std::nullopt;
  }
  // A sequence cut off by the end of the text. Only the lead byte is consumed, so the bytes after
  // it are tried again on their own: a trailing E2 80 ends up as two "?".
  if (at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A byte that does not continue the sequence is left for the next call, so C3 41 gives "?" and
    // then "A" and the letter is not lost.
    if ((byte(at + k) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 80 94 goes from 0x2 to 0x80 to 0x2014.
    point = (point << 6) | (byte(at + k) & 0x3F);
  }
  // Refuses what the bit patterns let through: overlong forms, surrogates, and values past the end
  // of Unicode such as F4 90 80 80, which decodes to 0x110000.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return point;
}

// The text as the bytes of a PDF literal string's inside, in WinAnsi.
std::string note_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop has no step of its own: next_code_point moves `at` on by at least one byte on every
  // path, and that is what ends it.
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> point = next_code_point(text, at);
    if (!point) {
      out += '?';
    } else if (*point == '(' || *point == ')' || *point == '\\') {
      // An unescaped parenthesis could end the PDF string early or leave it open, and a backslash
      // would start an escape: "Box (2)" is written as "Box \(2\)".
      out += '\\';
      out += static_cast<char>(*point);
    } else if ((*point >= 0x20 && *point <= 0x7E) || (*point >= 0xA0 && *point <= 0xFF)) {
      // In these two ranges the WinAnsi byte equals the code point, so U+00E9 becomes the single
      // byte E9.
      out += static_cast<char>(static_cast<unsigned char>(*point));
    } else if (*point == 0x2013 || *point == 0x2014) {
      out += '-';
    } else {
      // Control characters land here as well, so a line break inside a cell prints as "?" on the
      // same line.
      out += '?';
    }
  }
  return out;
}

// "%g" drops trailing zeros, so a font size of 16 is written "16" and 10.5 stays "10.5".
std::string shortest(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Keeps one decimal even for whole numbers: 761 becomes "761.0". Baselines move in halves for the
// sizes used here, so one decimal loses nothing.
std::string one_decimal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

// The country is kept beside the finished line so that the layout can be chosen by comparing
// countries without taking the line apart again.
struct AddressText {
  std::string line;
  std::string country;
};

// street number[ addition], postcode city, country; empty for a cell that is no Address.
AddressText format_address(const Value& value) {
  const auto* held = value.get_if<Value::AddressCell>();
  if (held == nullptr) return {};
  const Address& a = held->address();
  std::string line = a.street + " " + a.number;
  // With an addition the line reads like "Kade 12 B, 1011 AB Amsterdam, NL". place_of depends on
  // the ", " separators and on this order of the parts.
  if (a.addition) line += " " + *a.addition;
  line += ", " + a.postcode + " " + a.city + ", " + a.country;
  return {std::move(line), a.country};
}

// The relation's name, and ", " + its address line when it has one.
std::string party_line(const WriteTransaction& transaction, const Value& value) {
  // A missing reference, table or relation row gives an empty string and no error, so the note is
  // still made with that box blank.
  auto id = reference_id(value);
  if (!id) return {};
  auto relations = transaction.table_by_name("relation");
  if (!relations) return {};
  auto relation = transaction.get_row(relations->number, *id);
  if (!relation) return {};
  std::string line(cell_text(cell(relations->table, *relation, "name")));
  if (auto address = relation_address(transaction, *id)) {
    const std::string address_line = format_address(*address).line;
    // The separator is added only with an address behind it, so a relation without one prints as
    // its bare name.
    if (!address_line.empty()) line += ", " + address_line;
  }
  return line;
}

std::string local_date_text(const Value& value, const Zone& zone) {
  // The zone decides the date: 23:30 UTC falls on the next day in a zone two hours ahead. A cell
  // without a timestamp gives an empty string.
  const auto* at = value.get_if<Value::Timestamp>();
  return at ? format_date(local_date_of(at->micros, zone)) : std::string();
}

// The place the note is made out: the postcode and city of the loading address line.
std::string place_of(const std::string& line) {
  // Takes the part between the first and second ", ": "Kade 12, 1011 AB Amsterdam, NL" gives "1011
  // AB Amsterdam". This holds as long as the street part contains no ", " itself. A line without a
  // separator, such as that of a missing address, gives an empty string.
  const std::size_t first = line.find(", ");
  if (first == std::string::npos) return {};
  const std::size_t start = first + 2;
  const std::size_t next = line.find(", ", start);
  return line.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

// The carrier is read from the settings row and not from the order, so a stored note shows the
// name and address that applied when it was printed.
std::string carrier_line(const WriteTransaction& transaction) {
  std::string name;
  std::string address;
  if (auto settings = settings_row_of(transaction)) {
    name = std::string(cell_text(cell(settings->table.table, settings->row, "name")));
    address = format_address(cell(settings->table.table, settings->row, "address")).line;
  }
  return name + ", " + address;
}

// Expects twelve boxes: the first goes straight under the title and the other eleven follow the
// labels in order. The index is not checked, so a new label needs a new box at the same place.
std::vector<NoteItem> page_items(const std::string& title, bool cmr, const std::vector<std::string>& boxes) {
  static constexpr std::string_view kLabels[] = {
      "(a) Made out / Opgemaakt",      "(b) Sender / Afzender",
      "(c) Carrier / Vervoerder",      "(d) Taking over / Inontvangstneming",
      "(d) Delivery / Aflevering",     "(e) Consignee / Geadresseerde",
      "(f) Goods / Goederen",          "(g) Packages / Colli",
      "(h) Gross weight / Brutogewicht", "(i) Charges / Vrachtprijs",
      "Reference / Referentie",
  };
  std::vector<NoteItem> items;
  items.push_back({16, true, title});
  items.push_back({10, false, boxes.front()});
  for (std::size_t k = 0; k < std::size(kLabels); ++k) {
    items.push_back({9, true, std::string(kLabels[k])});
    // Shifted by one because boxes[0] is the note number: label 0, "(a) Made out", takes boxes[1].
    items.push_back({10, false, boxes[k + 1]});
  }
  // The clause is split by hand into two items, since each item is drawn as one line and a longer
  // one would run off the page.
  if (cmr) {
    items.push_back({9, true, "(k)"});
    items.push_back({10, false,
                     "This carriage is subject, notwithstanding any clause to the contrary, to the Convention on "
                     "the Contract for the"});
    items.push_back({10, false, "International Carriage of Goods by Road (CMR)."});
  }
  // An empty item draws nothing but still moves the baseline down by 15, which leaves room above
  // the signatures.
  items.push_back({10, false, ""});
  items.push_back({10, false, std::string(kSignatures)});
  return items;
}

}  // namespace

std::string consignment_note_pdf(std::span<const NoteItem> items) {
  std::string content = "BT\n";
  float y = 800.0f;
  for (const NoteItem& item : items) {
    // The baseline drops before the line is drawn: the title at size 16 lands on 776.0 and the
    // number at size 10 on 761.0. Each item sets its own font and absolute position, so none
    // depends on the one before. Nothing here starts a second page; the 29 items of the CMR layout
    // end at 374.0.
    y = y - 1.5f * item.size;
    // GCC 12 warns falsely on "text" + std::string&& at -O2 and above (a memcpy of an
    // impossible length inside the string's insert); the code is sound.
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wrestrict"
    #pragma GCC diagnostic ignored "-Wstringop-overflow"
    content += "/" + std::string(item.bold ? "F2" : "F1") + " " + shortest(item.size) + " Tf 1 0 0 1 50 " +
               one_decimal(y) + " Tm (" + note_string(item.text) + ") Tj\n";
    #pragma GCC diagnostic pop
  }
  content += "ET\n";

  // The references "2 0 R" to "6 0 R" name objects by their place in this array, counted from 1,
  // so reordering the entries breaks them. /Length is the byte count of the finished content,
  // taken after escaping and including the line feed behind ET.
  const std::string bodies[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> "
      "/Contents 6 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  return assemble_pdf("%PDF-1.4\n", bodies);
}

std::expected<void, ApiError> print_consignment_note(ActionCall& call) {
  // The row number is dereferenced below, so a call without a target has to stop here.
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto orders = transaction.table_by_name("transport_order");
  if (!orders) return std::unexpected(make_error(404, "missing"));
  auto order = transaction.get_row(orders->number, *call.row);
  if (!order) return std::unexpected(make_error(404, "missing"));
  const Table& table = orders->table;
  const Zone zone = time_zone_of(transaction);

  const AddressText from = format_address(cell(table, *order, "from"));
  const AddressText to = format_address(cell(table, *order, "to"));

  std::string kind;
  // With no usable choice the countries decide by exact text. One missing address counts as a
  // different country: "" against "NL" gives "cmr".
  const auto chosen = enum_choice_of(table, order->values, "note_kind");
  if (chosen && *chosen != "none") kind = std::string(*chosen);
  else kind = from.country == to.country ? "national" : "cmr";
  const bool cmr = kind == "cmr";

  // The code written back at the end of this function is looked at first, which keeps the number
  // stable between prints.
  std::string number;
  if (const auto* held = cell(table, *order, "note_number").get_if<Value::Code>()) number = held->text;
  else if (auto serial = serial_number_text(cell(table, *order, "number"))) number = *serial;

  // Each of these is tested for its type before it is read; a null or a value of another type
  // leaves the box empty while its label is still printed.
  const Value& packages = cell(table, *order, "packages");
  const Value& weight = cell(table, *order, "weight");
  const Value& price = cell(table, *order, "price");
  // The order here is the order on the page: the number first, then one entry for each label in
  // page_items.
  const std::vector<std::string> boxes = {
      "No. " + number,
      place_of(from.line) + ", " + format_date(call.today),
      party_line(transaction, cell(table, *order, "customer")),
      carrier_line(transaction),
      from.line + ", " + local_date_text(cell(table, *order, "load_at"), zone),
      to.line + ", " + local_date_text(cell(table, *order, "deliver_at"), zone),
      party_line(transaction, cell(table, *order, "consignee")),
      std::string(cell_text(cell(table, *order, "goods"))),
      packages.is<Value::Integer>() ? std::to_string(packages.get<Value::Integer>().value) : std::string(),
      weight.is<Value::Quantity>() ? format_decimal(weight.get<Value::Quantity>().units, 10, 0) + " kg"
                                   : std::string(),
      price.is<Value::Amount>() ? format_decimal(price.get<Value::Amount>().units, 2, 2) : std::string(),
      std::string(cell_text(cell(table, *order, "reference"))),
  };
  const std::vector<NoteItem> items = page_items(std::string(cmr ? kCmrTitle : kNationalTitle), cmr, boxes);
  const std::string pdf = consignment_note_pdf(items);

  // A failure to store returns before the attachment row is added or the order is changed.
  auto stored = store_attachment(transaction, pdf);
  if (!stored) return std::unexpected(make_invalid_error_from(std::move(stored.error())));
  auto attachments = transaction.table_by_name("attachment");
  if (!attachments) return std::unexpected(make_error(404, "missing"));
  const Table& attachment = attachments->table;
  // The row ties the stored bytes to the order: the hash finds them, and `attached_to` carries
  // both table and row number because it can refer to a row of any table.
  add_row(transaction, attachments->number,
          make_row(attachment, {{"hash", Value::Checked{to_hex(*stored)}},
                                {"name", Value::Text{(cmr ? "cmr-" : "vrachtbrief-") + number + ".pdf"}},
                                {"size", Value::Integer{static_cast<std::int64_t>(pdf.size())}},
                                {"media_type", Value::Checked{"application/pdf"}},
                                {"attached_to", Value::AnyReference{orders->number, order->id}},
                                {"role", enum_value(attachment, "role", "pdf")}}));

  // Works on a copy of the whole row so that both cells change in one write. The kind written here
  // is an explicit choice from now on: a later change of address no longer switches the layout
  // unless `note_kind` is set back to "none".
  std::vector<Value> values = order->values;
  set_cell(table, values, "note_kind", enum_value(table, "note_kind", kind));
  set_cell(table, values, "note_number", Value::Code{number});
  write_row_if_changed(transaction, *orders, order->id, std::move(values));
  return {};
}

}  // namespace tarnivel
