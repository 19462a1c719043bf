/*
 * Turns records of the log to bytes and back, and decides whether a record continues the hash
 * chain. Headers pass between struct and JSON, frames are cut from or appended to a segment held
 * in memory, and three functions work on the segment file at a known position. The chain check
 * builds on ChainHasher: it yields the value that the next record must be checked against, so
 * records have to be checked in log order, with the zeroed map filled beforehand. No state is kept
 * between calls; file functions open the segment anew each time.
 */
#include "engine/log/log_record.h"

#include <algorithm>
#include <cstring>

#include "crypto/sha256.h"
#include "engine/log/log_segments.h"
#include "platform/files.h"
#include "types/hex.h"
#include "types/json_reader.h"
#include "types/json_writer.h"

namespace tarnivel {

std::string_view origin_word(Origin origin) {
  switch (origin) {
    case Origin::Client: return "client";
    case Origin::Import: return "import";
    case Origin::System: return "system";
    case Origin::Migration: return "migration";
  }
  // Reached for a value outside the enumerators, so that the function still returns a word.
  return "client";
}


namespace {

// Shifting fixes the byte order whatever the host's own is: 300 (0x12c) is written as 2c 01 00 00.
void put_u32le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Does no bounds check of its own: the caller makes sure that four bytes lie at the offset.
std::uint32_t get_u32le(std::string_view s, std::size_t at) {
  // The qualification is needed: this overload hides the outer function of the same name from an
  // unqualified call.
  return tarnivel::get_u32le(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}

void put_u64le(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

std::string segment_path(const std::string& log_dir, std::uint16_t year, std::uint8_t month) {
  return join_path(log_dir, segment_name(year, month) + ".log");
}

// Indexed by the enum's value, so the order must be that of Origin. The same words in the same
// order stand in deserialize_header, or a written header would not read back alike.
constexpr const char* kOriginNames[] = {"Client", "Import", "System", "Migration"};

}  // namespace

const char* origin_name(Origin origin) { return kOriginNames[static_cast<int>(origin)]; }

// A digest already listed is not added again, so reading the same Zeroed operation twice leaves
// the map unchanged. First-seen order is kept.
void add_zeroed_digest(ZeroedMap& map, std::uint64_t tx, const ChainValue& digest) {
  auto& list = map[tx];
  if (std::find(list.begin(), list.end(), digest) == list.end()) list.push_back(digest);
}

void serialize_header_into(const RecordHeader& h, std::string& out) {
  // Every commit writes one: written straight into the buffer, byte for byte what the
  // JSON writer makes of the same members (its keys need no escapes, nor the origin).
  out += "{\"tx\":";
  append_u64(out, h.tx);
  out += ",\"at\":";
  append_i64(out, h.at);
  out += ",\"account\":";
  append_u64(out, h.account);
  // An absent employee leaves out the whole key, while an absent reason is written as null below.
  if (h.employee) {
    out += ",\"employee\":";
    append_u64(out, *h.employee);
  }
  out += ",\"origin\":\"";
  out += origin_name(h.origin);
  out += "\",\"reason\":";
  if (h.reason)
    append_json_string(out, *h.reason);
  else
    out += "null";
  out += ",\"hash\":";
  append_json_string(out, h.hash);
  out += '}';
}

std::string serialize_header(const RecordHeader& header) {
  std::string out;
  out.reserve(128);
  serialize_header_into(header, out);
  return out;
}

std::expected<RecordHeader, std::string> deserialize_header(std::string_view bytes) {
  static constexpr std::string_view keys[] = {"tx",     "at",     "account", "employee",
                                              "origin", "reason", "hash"};
  static constexpr std::string_view origins[] = {"Client", "Import", "System", "Migration"};
  JsonReader r(bytes, JsonInput::Bytes);
  RecordHeader h;
  // Reads one value by the index of its key in keys, so the case numbers and that array must
  // change together.
  auto field = [&](std::size_t i) -> JsonResult<void> {
    auto fail = [](JsonError e) { return std::unexpected(std::move(e)); };
    switch (i) {
      case 0: {
        auto v = r.read_u64();
        if (!v) return fail(std::move(v.error()));
        h.tx = *v;
        return {};
      }
      case 1: {
        auto v = r.read_i64();
        if (!v) return fail(std::move(v.error()));
        h.at = *v;
        return {};
      }
      case 2: {
        auto v = r.read_u64();
        if (!v) return fail(std::move(v.error()));
        h.account = *v;
        return {};
      }
      case 3: {
        // An explicit null counts the same as a missing employee key.
        auto null = r.try_read_null();
        if (!null) return fail(std::move(null.error()));
        if (*null) {
          h.employee.reset();
          return {};
        }
        auto v = r.read_u64();
        if (!v) return fail(std::move(v.error()));
        h.employee = *v;
        return {};
      }
      case 4: {
        auto v = read_unit_variant(r, "enum Origin", origins);
        if (!v) return fail(std::move(v.error()));
        // The variant's index becomes the enum value, which holds as long as origins follows the
        // order of Origin.
        h.origin = static_cast<Origin>(*v);
        return {};
      }
      case 5: {
        auto null = r.try_read_null();
        if (!null) return fail(std::move(null.error()));
        if (*null) {
          h.reason.reset();
          return {};
        }
        auto v = r.read_string();
        if (!v) return fail(std::move(v.error()));
        h.reason = std::move(*v);
        return {};
      }
      // Index 6, the hash, is taken as any string; its form matters later, when it is compared or
      // decoded.
      default: {
        auto v = r.read_string();
        if (!v) return fail(std::move(v.error()));
        h.hash = std::move(*v);
        return {};
      }
    }
  };
  // The mask has bits 3 and 5 set (8 + 32 = 40), for employee and reason, the two fields that can
  // be none.
  if (auto s = read_struct(r, "struct Header", keys, (1u << 3) | (1u << 5), field); !s)
    return std::unexpected(s.error().to_string());
  if (auto f = r.finish(); !f) return std::unexpected(f.error().to_string());
  return h;
}

ChainHasher::ChainHasher(const ChainValue& previous, std::uint64_t account, std::uint64_t employee) {
  // 32 + 8 + 8 bytes. Fixed widths mean the body always starts at byte 48 of the hashed input, so
  // no separator is needed. Changing the layout would invalidate every stored hash.
  std::uint8_t prefix[48];
  std::memcpy(prefix, previous.data(), 32);
  put_u64le(prefix + 32, account);
  put_u64le(prefix + 40, employee);
  hash_.update(std::span<const std::uint8_t>(prefix, sizeof prefix));
}

ChainValue chain_hash(const ChainValue& previous, std::uint64_t account, std::uint64_t employee,
                      std::string_view body) {
  ChainHasher h(previous, account, employee);
  h.update(body);
  return h.finish();
}

std::optional<ChainValue> decode_chain_value(std::string_view text) {
  // Together with the size check after decoding, this ensures that the copy fills all 32 bytes
  // exactly.
  if (text.size() != 64) return std::nullopt;
  auto bytes = from_hex(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  ChainValue out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Hashes the body once for the chain value and reads it a second time only when that value differs
// and the transaction has logged digests. A failed read is the error; a record that does not fit
// the chain is a successful result holding none.
std::expected<std::optional<ChainValue>, std::string> check_record_read(const ChainValue& previous,
                                                                        const RecordHeader& header,
                                                                        const ReadRecordBody& read, const ZeroedMap& zeroed) {
  // No employee is hashed as 0, so none and employee 0 give the same chain value.
  ChainHasher chain(previous, header.account, header.employee.value_or(0));
  if (auto done = read([&chain](std::string_view piece) { chain.update(piece); }); !done)
    return std::unexpected(done.error());
  const ChainValue computed = chain.finish();
  std::string text;
  text.reserve(64);
  hex_string(computed, text);
  if (text == header.hash) return computed;
  auto it = zeroed.find(header.tx);
  if (it == zeroed.end()) return std::nullopt;
  // A cleared record: its body is the one whose digest the erasure kept.
  Sha256 digest_of;
  if (auto done = read([&digest_of](std::string_view piece) { digest_of.update(piece); }); !done)
    return std::unexpected(done.error());
  const Digest digest = digest_of.finish();
  if (std::find(it->second.begin(), it->second.end(), digest) == it->second.end()) return std::nullopt;
  // The stored hash is returned, not the computed one: the next record was chained from the value
  // of the body before it was rewritten, and continuing from the computed value would break the
  // chain there.
  return decode_chain_value(header.hash);
}

std::optional<ChainValue> check_record(const ChainValue& previous, const RecordHeader& header,
                                       std::string_view body, const ZeroedMap& zeroed) {
  auto checked = check_record_read(
      previous, header,
      [body](const RecordPieces& sink) -> std::expected<void, std::string> {
        sink(body);
        return {};
      },
      zeroed);
  // The body is in memory and the reader above cannot fail, so none here means a broken chain.
  return checked ? *checked : std::nullopt;
}

// Header and body are views into the segment, which must outlive the frame. Example: at offset 0,
// a header of 100 bytes and a body of 20 give total 124; the header starts at 8, the body at 108,
// and next is 128.
Frame read_frame(std::string_view segment, std::uint64_t p) {
  Frame f;
  std::uint64_t n = segment.size();
  // Testing p > n first keeps the unsigned n - p from wrapping round.
  if (p > n || n - p < 8) return f;  // torn
  f.total = get_u32le(segment, p);
  f.header_length = get_u32le(segment, p + 4);
  // Widened to 64 bits, since a header length near the 32-bit limit plus 4 would wrap to a small
  // number and pass. Tested before the end of the segment, so impossible lengths are Damaged even
  // where the bytes also run out.
  if (static_cast<std::uint64_t>(f.total) < static_cast<std::uint64_t>(f.header_length) + 4) {
    f.status = FrameStatus::Damaged;
    return f;
  }
  if (n - p < static_cast<std::uint64_t>(f.total) + 4) return f;  // torn
  f.status = FrameStatus::Whole;
  f.header = segment.substr(p + 8, f.header_length);
  f.body = segment.substr(p + 8 + f.header_length, f.total - 4 - f.header_length);
  f.next = p + 4 + f.total;
  return f;
}

void append_frame(std::string& out, std::string_view header, std::string_view body) {
  // Total counts the header length field (4) but not itself. Header, body and 4 together must fit
  // in 32 bits.
  put_u32le(out, static_cast<std::uint32_t>(header.size() + body.size() + 4));
  put_u32le(out, static_cast<std::uint32_t>(header.size()));
  out.append(header);
  out.append(body);
}

// Fetches the two lengths, then the body, skipping the header. The chain is not checked here.
std::expected<RecordBody, std::string> read_record(const std::string& log_dir,
                                                   const LogPosition& position) {
  auto file = File::open_read(segment_path(log_dir, position.year, position.month));
  if (!file) return std::unexpected(file.error());
  std::uint8_t lengths[8];
  if (auto r = file->read_at(position.offset, lengths); !r) return std::unexpected(r.error());
  std::uint32_t total = get_u32le(lengths);
  std::uint32_t header_length = get_u32le(lengths + 4);
  if (static_cast<std::uint64_t>(header_length) + 4 > total)
    return std::unexpected(std::string("a damaged record"));
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  // Compared before the buffer is sized, so a total reaching past the end of the file fails
  // without allocating for it.
  if (*size < position.offset + 4 + static_cast<std::uint64_t>(total))
    return std::unexpected(std::string("unexpected end of file"));
  RecordBody out;
  out.body.resize(total - 4 - header_length);
  out.body_offset = position.offset + 8 + header_length;
  if (auto r = file->read_at(out.body_offset,
                             {reinterpret_cast<std::uint8_t*>(out.body.data()), out.body.size()});
      !r)
    return std::unexpected(r.error());
  return out;
}

// The range is not compared with any frame: the caller must keep the bytes within the body being
// replaced, since the lengths around it stay as they are.
std::expected<void, std::string> overwrite_in_segment(const std::string& log_dir, std::uint16_t year,
                                                      std::uint8_t month, std::uint64_t offset,
                                                      std::string_view bytes) {
  // A missing segment is an error; creating one would leave a file without the records before the
  // offset.
  auto file = File::open_write(segment_path(log_dir, year, month), /*create=*/false);
  if (!file) return std::unexpected(file.error());
  if (auto r = file->write_at(offset, bytes); !r) return r;
  return file->sync_data();
}

std::expected<std::uint64_t, std::string> record_length_at(const std::string& log_dir,
                                                           const LogPosition& position) {
  auto file = File::open_read(segment_path(log_dir, position.year, position.month));
  if (!file) return std::unexpected(file.error());
  std::uint8_t total[4];
  if (auto r = file->read_at(position.offset, total); !r) return std::unexpected(r.error());
  // The added 4 is the total field itself, so offset plus result is where the next record begins.
  return static_cast<std::uint64_t>(get_u32le(total)) + 4;
}

}  // namespace tarnivel
