// Folded search text: the form in which texts are indexed, searched and compared without
// regard to letter case or the marks of Latin letters.
//
// fold_search_text lower-cases every character by the full Unicode lower-case mapping (one
// character may give several, as U+0130 does), then replaces each resulting character from
// this table; every other character is kept as it is (digits, punctuation, combining marks,
// letters such as U+0138, U+0149, U+014B, U+017F). Nothing is trimmed or removed.
//
//   a  U+00E0-U+00E5 U+0101 U+0103 U+0105      ae U+00E6      c  U+00E7 U+0107 U+0109 U+010B U+010D
//   d  U+00F0 U+010F U+0111                    e  U+00E8-U+00EB U+0113 U+0115 U+0117 U+0119 U+011B
//   g  U+011D U+011F U+0121 U+0123             h  U+0125 U+0127
//   i  U+00EC-U+00EF U+0129 U+012B U+012D U+012F U+0131            ij U+0133   j U+0135   k U+0137
//   l  U+013A U+013C U+013E U+0140 U+0142      n  U+00F1 U+0144 U+0146 U+0148
//   o  U+00F2-U+00F6 U+00F8 U+014D U+014F U+0151                   oe U+0153
//   r  U+0155 U+0157 U+0159                    s  U+015B U+015D U+015F U+0161   ss U+00DF
//   t  U+0163 U+0165 U+0167                    th U+00FE
//   u  U+00F9-U+00FC U+0169 U+016B U+016D U+016F U+0171 U+0173     w U+0175
//   y  U+00FD U+00FF U+0177                    z  U+017A U+017C U+017E
//
// Bytes that are not UTF-8 are kept as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/column_type.h"
#include "types/value.h"

namespace boost::json {
class value;
}

namespace tarnivel {

std::string fold_search_text(std::string_view text);
void append_folded(std::string_view text, std::string& out);

// A text filter's operand folded the way the column's texts are: for a Checked column by
// the fold of the column's identifier kind and then by fold_search_text; for every other
// column trimmed of Unicode white space and folded. A Checked column whose kind is not in
// identifiers.json (a broken release) throws Stop "a checked type".
std::string fold_query_text(const ColumnType& type, std::string_view operand);

// The search text of a cell, given the cell's client JSON rendering (render_value_json of
// the same column type, names and cell): none for a Null cell and for any cell of a
// Password or Secret column; the folded string when the rendering is a JSON string; else
// the folded compact JSON text of the rendering (42, true, {"amount":"1.00",...}).
std::optional<std::string> search_text_of_rendering(const ColumnType& type, const Value& cell,
                                                    const boost::json::value& rendered);

}  // namespace tarnivel
