// The texts of the SEPA files that the server writes (the salary credit transfer and the
// membership direct debit), in the character set that every bank of the scheme takes:
// the Latin letters a-z and A-Z, the digits 0-9, the space and / - ? : ( ) . , ' +.
// ISO 20022 itself allows any Unicode, but Dutch banks refuse a file, or garble a name on
// the statement, for a character outside this set.
//
// Each character of the text becomes:
//   - itself when it is in the set;
//   - "+" for "&"; "'" for the double quote and the typographic quotes and apostrophes;
//     "-" for the dashes, the minus sign and "_"; "(" for "<" "[" "{"; ")" for ">" "]" "}";
//     "," for ";";
//   - a space for white space (tab, line feed, no-break space, ...);
//   - its Latin letters: accents and other marks removed ("é" e, "Ç" C, "ñ" n),
//     compatibility forms unfolded ("ﬁ" fi, full-width "Ａ" A, "²" 2), and the letters that
//     have no decomposition spelled out ("ß" ss, "æ" ae, "œ" oe, "ø" o, "ł" l, "đ" d,
//     "þ" th, "ı" i);
//   - nothing for controls, format characters (joiners, byte order marks), combining
//     marks, noncharacters (U+FFFE, U+FFFF, ...) and bytes that are no UTF-8;
//   - "." for any other character (emoji, other scripts, symbols such as "@" or "€"),
//     the full stop that the EPC conversion table gives a character it cannot replace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnivel {

// Whether a character shows nothing of its own: a control, a format character (joiners,
// byte order marks), a combining mark, a noncharacter (U+FFFE, U+FFFF, ...), a
// surrogate; also -1, the stand-in for bytes that are no UTF-8.
bool shows_nothing(char32_t c);

// A character's plain Latin letters: its compatibility decomposition without the marks
// ("ő" o, "ﬁ" fi, "Ａ" A), or the spelling of a letter that has none ("ł" l, "ß" ss);
// the empty text when it has neither. The PDF writer draws with these a character its
// fonts lack.
std::string plain_latin(char32_t c);

// The text in the SEPA set, cut to at most `limit` characters. The result is ASCII, so a
// cut never falls inside a character; it needs XML escaping only for the apostrophe.
std::string sepa_text(std::string_view text, std::size_t limit);

// The same for an element that the schemas require to hold at least one character: the
// text "NOTPROVIDED" (the scheme's word for an absent reference) when nothing is left.
std::string required_sepa_text(std::string_view text, std::size_t limit);

}  // namespace tarnivel
