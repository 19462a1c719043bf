// The consignment note of a transport order: a one-page A4 PDF, stored as an attachment
// of the order, in one of two layouts: the national note ("Vrachtbrief / Consignment
// note") or the international CMR note, which adds box (k) with the clause that puts the
// carriage under the CMR convention.
//
// print_consignment_note, on a `transport_order` row, no arguments:
//   - kind: the order's `note_kind` choice when it names one other than "none"; else
//     "cmr" when the countries of `from` and `to` differ, "national" when they are the
//     same (two missing addresses count as the same);
//   - number: the order's `note_number` Code when it holds one (a reprint keeps it), else
//     the text of its `number`, else empty;
//   - one `attachment` row per print: "cmr-<number>.pdf" or "vrachtbrief-<number>.pdf",
//     role "pdf", attached to the order; `note_kind` and `note_number` are written back.
//
// Page layout: Helvetica (F1) and Helvetica-Bold (F2) in the WinAnsi encoding, every line
// at x = 50, baselines from y = 800 down by 1.5 x the line's size (32-bit float), nothing
// wrapped. Text bytes: "(", ")" and "\" escaped; U+0020..U+007E and U+00A0..U+00FF as
// their one byte; the en and em dash as "-"; anything else as "?". The file: "%PDF-1.4",
// six objects (catalog, page tree, page, F1, F2, content stream), a cross-reference table
// of 20-byte entries and a trailer without document information; line feeds only.
//
// Refusals: no targeted row, no table `transport_order` or `attachment`, or no such
// order: 404 "missing"; the file cannot be stored: 400 "invalid" with the store's text.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "logic/core/module.h"

namespace tarnivel {

struct NoteItem {
  float size = 10;
  bool bold = false;  // F2 when set, else F1
  std::string text;   // UTF-8
};

// The bytes of the note's PDF for the page items, in page order.
std::string consignment_note_pdf(std::span<const NoteItem> items);

std::expected<void, ApiError> print_consignment_note(ActionCall& call);

}  // namespace tarnivel
