/*
 * Turns the embedded JSON table into identifier kinds with compiled patterns, and runs texts
 * through them. A text is folded, domain-encoded, matched against its kind's pattern and last
 * checked by its digits, each step working on the result of the one before. The table is parsed on
 * the first lookup and not changed afterwards, which is what lets lookups hand out plain pointers
 * into it. Faults in the table throw Stop, while an unacceptable text comes back as a refusal
 * message.
 */
#include "types/identifiers.h"

// Must stand before the include of pcre2.h: it makes the plain pcre2_ names mean the 8-bit
// library, which takes the UTF-8 bytes as they are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <boost/json.hpp>
#include <new>
#include <optional>

#include "types/checks.h"
#include "types/stop.h"

std::string_view tarnivel_embedded_identifiers();

namespace tarnivel {

// Owns the compiled code from construction on and frees it once; copying is deleted because two
// owners would free the same code.
class IdentifierPattern {
 public:
  explicit IdentifierPattern(pcre2_code* code) : code_(code) {
    // The JIT is only a speed-up: without it pcre2_match interprets the pattern.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~IdentifierPattern() { pcre2_code_free(code_); }
  IdentifierPattern(const IdentifierPattern&) = delete;
  IdentifierPattern& operator=(const IdentifierPattern&) = delete;

  // Searches from the start of the text without anchoring it, so a pattern that must cover the
  // whole text has to carry its own ^ and $.
  bool matches(std::string_view text) const {
    // Match data are scratch space, so each thread keeps its own; the compiled code is
    // shared read-only.
    struct MatchData {
      // One offset pair is enough, since the caller asks whether there is a match and not where
      // the groups lie.
      pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
      ~MatchData() { pcre2_match_data_free(data); }
    };
    thread_local MatchData scratch;
    if (scratch.data == nullptr) throw std::bad_alloc();
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               0, scratch.data, nullptr);
    // Zero counts as a match too: PCRE2 returns it when the pattern captured more groups than the
    // single pair can hold.
    return rc >= 0;  // a text that is not UTF-8 is an error here, and so no match
  }

 private:
  pcre2_code* code_;
};

namespace {

// PCRE2_UCP makes classes such as \s follow Unicode properties. PCRE2_DOLLAR_ENDONLY keeps $ from
// matching before a final newline, so "AB\n" does not pass ^AB$.
constexpr std::uint32_t kPatternOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

// The ICU stepping macros give a negative value for bytes that are not UTF-8; those count as text,
// not as space.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Ill-formed bytes become U+FFFD instead of failing. A text that fills the buffer exactly, such as
// three ASCII letters, yields ICU's not-terminated warning, which U_FAILURE does not count as an
// error.
std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) throw Stop("a text converts to UTF-16");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string to_utf8(const std::u16string& text) {
  // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
  // pair needs four for its two units.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw Stop("a text converts to UTF-8");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Full Unicode case mapping (ß to SS, İ to i̇), the same in every locale.
std::string change_case(std::string_view text, bool upper) {
  const std::u16string source = to_utf16(text);
  // Case mapping can lengthen a text, as ß to SS does, so the first guess leaves ample room; the
  // extra unit keeps the buffer non-empty for an empty text.
  std::u16string target(source.size() * 3 + 1, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(source.data());
    auto* dst = reinterpret_cast<UChar*>(target.data());
    const auto src_length = static_cast<int32_t>(source.size());
    const auto capacity = static_cast<int32_t>(target.size());
    const int32_t length = upper ? u_strToUpper(dst, capacity, src, src_length, "", &status)
                                 : u_strToLower(dst, capacity, src, src_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt runs with a buffer that
      // fits.
      target.assign(static_cast<std::size_t>(length) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(status)) throw Stop("a text changes case");
    target.resize(static_cast<std::size_t>(length));
    return to_utf8(target);
  }
  throw Stop("a text changes case");
}

// Steps through whole code points and copies the kept ones as raw bytes, then raises the case in
// one go: "nl 91-ab.na" is reduced to "nl91abna" and becomes "NL91ABNA".
std::string fold_upper(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c == '-' || c == '.' || is_white_space(c)) continue;
    kept.append(text.substr(at, i - at));
  }
  return change_case(kept, true);
}

std::string fold_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// Words a refused fold for the Stop message. "none" here means there was no fold member, because
// the word "none" itself is accepted by fold_of_word.
std::string describe_fold(const boost::json::value* fold) {
  if (fold == nullptr) return "none";
  if (const auto* word = fold->if_string()) return std::string(word->data(), word->size());
  return boost::json::serialize(*fold);
}

std::optional<Fold> fold_of_word(std::string_view word) {
  if (word == "upper") return Fold::Upper;
  if (word == "digits") return Fold::Digits;
  if (word == "lower") return Fold::Lower;
  if (word == "none") return Fold::None;
  return std::nullopt;
}

std::shared_ptr<const IdentifierPattern> compile_pattern(const std::string& kind_name,
                                                         std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kPatternOptions, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw Stop("identifiers.json: " + kind_name + ": " + reinterpret_cast<const char*>(message));
  }
  return std::make_shared<const IdentifierPattern>(code);
}

}  // namespace

std::string_view skip_byte_order_marks(std::string_view text) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Moves inwards from both ends by code points and returns a view of the caller's bytes. A text of
// white space alone leaves start at length, so the second loop does not run and the result is
// empty.
std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!is_white_space(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    // The lower bound is start, so stepping back cannot enter the part already trimmed.
    U8_PREV(s, start, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string fold_identifier(Fold fold, std::string_view text) {
  switch (fold) {
    case Fold::Upper: return fold_upper(text);
    case Fold::Digits: return fold_digits(text);
    case Fold::Lower: return change_case(trim_white_space(text), false);
    case Fold::None: break;
  }
  return std::string(trim_white_space(text));
}

std::vector<IdentifierKind> parse_identifier_kinds(std::string_view json_text) {
  boost::json::error_code ec;
  const boost::json::value document = boost::json::parse(json_text, ec);
  if (ec || !document.is_object()) throw Stop("identifiers.json is JSON");

  std::vector<IdentifierKind> kinds;
  for (const auto& member : document.get_object()) {
    if (member.key() == "_") continue;
    IdentifierKind kind;
    kind.name = std::string(member.key());
    const boost::json::object* fields = member.value().if_object();
    const boost::json::value* fold = fields ? fields->if_contains("fold") : nullptr;
    std::optional<Fold> fold_value;
    if (fold != nullptr && fold->is_string()) fold_value = fold_of_word(fold->get_string());
    // Also catches a member that is not an object: its fields pointer is null, so no fold was
    // found.
    if (!fold_value) {
      throw Stop("identifiers.json: " + kind.name + " has fold " + describe_fold(fold));
    }
    kind.fold = *fold_value;
    // The pointer fields is not null here, because the check above has thrown for a member without
    // a readable fold.
    const boost::json::value* pattern = fields->if_contains("pattern");
    if (pattern == nullptr || !pattern->is_string()) throw Stop("a pattern");
    kind.pattern = compile_pattern(kind.name, pattern->get_string());
    kinds.push_back(std::move(kind));
  }
  return kinds;
}

std::span<const IdentifierKind> load_identifier_kinds() {
  // The language runs this initialiser once even when several threads arrive together. If parsing
  // throws, the static stays unset and the next call tries again.
  static const std::vector<IdentifierKind> kinds =
      parse_identifier_kinds(tarnivel_embedded_identifiers());
  return kinds;
}

const IdentifierKind* find_identifier_kind(std::string_view name) {
  for (const IdentifierKind& kind : load_identifier_kinds()) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

bool matches_identifier_pattern(const IdentifierKind& kind, std::string_view text) {
  return kind.pattern->matches(text);
}

// The order matters: the pattern judges the folded and encoded text, not what the user typed, and
// the digit rules see just texts whose shape has matched. A refusal from the domain encoding is
// passed on unchanged.
std::expected<std::string, std::string> check_identifier(const IdentifierKind& kind,
                                                         std::string_view text) {
  std::expected<std::string, std::string> encoded =
      encode_domain_name(kind.name, fold_identifier(kind.fold, text));
  if (!encoded) return encoded;
  if (!matches_identifier_pattern(kind, *encoded)) {
    return std::unexpected("not a " + kind.name);
  }
  return check_identifier_digits(kind.name, std::move(*encoded));
}

std::expected<std::string, std::string> check_identifier_named(std::string_view kind_name,
                                                               std::string_view text) {
  const IdentifierKind* kind = find_identifier_kind(kind_name);
  if (kind == nullptr) throw Stop("the type is in identifiers.json");
  return check_identifier(*kind, text);
}

}  // namespace tarnivel
