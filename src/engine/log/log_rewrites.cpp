/*
 * Replaces the bodies of records already in the segments by way of a redo file that outlives a
 * crash. rewrite_bodies encodes the whole list into that file, overwrites the segments from it and
 * removes it; finish_rewrites decodes what an interrupted run left and goes through the same
 * overwrite and removal. The two share no state in memory, only the file, so the encoder and the
 * decoder must agree field by field. Writing the same bytes at the same offsets twice gives the
 * same result, which is why a run may be repeated from its start.
 */
#include "engine/log/log_rewrites.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "crypto/sha256.h"
#include "engine/log/log_segments.h"
#include "platform/files.h"

namespace tarnivel {

namespace {

constexpr std::string_view kRewritesMagic = "TNREWRT1";

// Lowest byte first: 0x0102 in 2 bytes goes out as 02 01. Bits above the given width are dropped
// without an error.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads little-endian fields from the front of a text; false once it runs out.
struct FieldReader {
  std::string_view rest;
  // Once false it stays false and later takes give 0 or an empty view, so a caller may read many
  // fields and check once at the end.
  bool ok = true;
  std::uint64_t take(int bytes) {
    if (!ok || rest.size() < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    // The step through uint8_t keeps a byte such as 0xff from being sign-extended over the higher
    // bytes.
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(rest[i])) << (8 * i);
    rest.remove_prefix(static_cast<std::size_t>(bytes));
    return v;
  }
  std::string_view take_bytes(std::uint64_t n) {
    if (!ok || rest.size() < n) {
      ok = false;
      return {};
    }
    std::string_view v = rest.substr(0, static_cast<std::size_t>(n));
    rest.remove_prefix(static_cast<std::size_t>(n));
    return v;
  }
};

// Each body costs 35 bytes of fields besides its own, so one body of 100 bytes makes a file of 8 +
// 4 + 35 + 100 + 32 = 179 bytes.
std::string encode_rewrites(const std::vector<BodyRewrite>& rewrites) {
  std::string out(kRewritesMagic);
  put_le(out, rewrites.size(), 4);
  for (const BodyRewrite& r : rewrites) {
    put_le(out, r.position.year, 2);
    put_le(out, r.position.month, 1);
    put_le(out, r.position.offset, 8);
    put_le(out, r.tx, 8);
    put_le(out, r.body_offset, 8);
    put_le(out, r.body.size(), 8);
    out.append(r.body);
  }
  Digest digest = sha256(out);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

// The bodies of a whole, sound file; none when it was cut short or is not one.
std::optional<std::vector<BodyRewrite>> decode_rewrites(std::string_view bytes) {
  // Below 44 bytes the subtraction of the digest's 32 could wrap.
  if (bytes.size() < kRewritesMagic.size() + 4 + 32) return std::nullopt;
  std::string_view content = bytes.substr(0, bytes.size() - 32);
  Digest digest = sha256(content);
  if (std::memcmp(digest.data(), bytes.data() + content.size(), digest.size()) != 0) return std::nullopt;
  if (content.substr(0, kRewritesMagic.size()) != kRewritesMagic) return std::nullopt;
  FieldReader in{content.substr(kRewritesMagic.size())};
  // The cap keeps a huge count from allocating far beyond the file's size; a capped list still
  // needs more bytes than there are, so the reader runs out and the file is refused.
  std::vector<BodyRewrite> out(static_cast<std::size_t>(std::min<std::uint64_t>(in.take(4), content.size())));
  for (BodyRewrite& r : out) {
    r.position.year = static_cast<std::uint16_t>(in.take(2));
    r.position.month = static_cast<std::uint8_t>(in.take(1));
    r.position.offset = in.take(8);
    r.tx = in.take(8);
    r.body_offset = in.take(8);
    r.body = std::string(in.take_bytes(in.take(8)));
  }
  if (!in.ok || !in.rest.empty()) return std::nullopt;
  return out;
}

// Whether the record at the rewrite's place is the one it was made for.
bool still_in_place(const File& segment, const BodyRewrite& r) {
  std::uint8_t lengths[8];
  if (!segment.read_at(r.position.offset, lengths)) return false;
  const std::uint64_t total = tarnivel::get_u32le(lengths);
  const std::uint64_t header_length = tarnivel::get_u32le(lengths + 4);
  // Keeps the subtraction below from wrapping; the sums are 64-bit and cannot overflow.
  if (header_length + 4 > total) return false;
  // The total counts the header's length field, the header and the body, but not itself. A record
  // at 1000 with total 504 and header length 200 has its body at 1208, 300 bytes long.
  if (r.body_offset != r.position.offset + 8 + header_length || r.body.size() != total - 4 - header_length)
    return false;
  std::string header(static_cast<std::size_t>(header_length), '\0');
  if (!segment.read_at(r.position.offset + 8, {reinterpret_cast<std::uint8_t*>(header.data()), header.size()}))
    return false;
  auto read = deserialize_header(header);
  // Another record could have the same lengths at this place, so the tx decides.
  return read && read->tx == r.tx;
}

std::expected<void, std::string> write_bodies(const std::string& log_dir, const std::vector<BodyRewrite>& rewrites,
                                              bool only_in_place) {
  for (const BodyRewrite& r : rewrites) {
    const std::string path = join_path(log_dir, segment_name(r.position.year, r.position.month) + ".log");
    auto segment = File::open_write(path, /*create=*/false);
    if (!segment) return std::unexpected(path + ": " + segment.error());
    if (only_in_place && !still_in_place(*segment, r)) continue;
    auto written = segment->write_at(r.body_offset, r.body);
    // Flushed body by body, since the caller removes the file as soon as this loop succeeds.
    if (written) written = segment->sync_data();
    if (!written) return std::unexpected(path + ": " + written.error());
  }
  return {};
}

std::expected<void, std::string> remove_rewrites(const std::string& file, const std::string& log_dir) {
  if (auto removed = remove_file(file); !removed) return std::unexpected(file + ": " + removed.error());
  // A file that came back after a crash would be finished again over a log that may
  // have changed since.
  if (auto synced = sync_directory(log_dir); !synced) return std::unexpected(log_dir + ": " + synced.error());
  return {};
}

}  // namespace

std::expected<void, std::string> rewrite_bodies(const std::string& log_dir, const std::vector<BodyRewrite>& rewrites) {
  if (rewrites.empty()) return {};
  const std::string file = join_path(log_dir, kRewritesFile);
  if (auto written = write_file_durably(file, encode_rewrites(rewrites)); !written)
    return std::unexpected(file + ": " + written.error());
  if (auto done = write_bodies(log_dir, rewrites, /*only_in_place=*/false); !done) return done;
  return remove_rewrites(file, log_dir);
}

std::expected<void, std::string> finish_rewrites(const std::string& log_dir) {
  const std::string file = join_path(log_dir, kRewritesFile);
  auto bytes = read_file_if_present(file);
  if (!bytes) return std::unexpected(file + ": " + bytes.error());
  // The outer result tells of a failed read, the inner one of an absent file.
  if (!*bytes) return {};
  if (auto rewrites = decode_rewrites(**bytes))
    if (auto done = write_bodies(log_dir, *rewrites, /*only_in_place=*/true); !done) return done;
  return remove_rewrites(file, log_dir);
}

}  // namespace tarnivel
