#include "engine/log/log_segments.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/log/segment_reader.h"
#include "types/hex.h"
#include "types/json_writer.h"
#include "types/stop.h"

namespace tarnivel {

namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

void put_u32le(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string segment_name(std::uint16_t year, std::uint8_t month) {
  std::string out;
  std::string y = std::to_string(year);
  if (y.size() < 4) out.append(4 - y.size(), '0');
  out += y;
  out += '-';
  if (month < 10) out += '0';
  out += std::to_string(month);
  return out;
}

std::pair<std::int64_t, unsigned> month_of_micros(std::int64_t at) {
  std::int64_t days = at / kMicrosPerDay;
  if (at % kMicrosPerDay < 0) --days;  // towards minus infinity
  // Civil date from a day number (proleptic Gregorian), eras of 400 years.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
  return {y, m};
}

std::optional<std::pair<std::uint16_t, std::uint8_t>> parse_segment_name(std::string_view name) {
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto year = parse_unsigned<std::uint16_t>(name.substr(0, dash));
  auto month = parse_unsigned<std::uint8_t>(name.substr(dash + 1));
  if (!year || !month) return std::nullopt;
  return std::pair{*year, *month};
}

std::expected<std::vector<std::string>, std::string> list_segments(const std::string& log_dir) {
  auto names = list_directory(log_dir);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> out;
  for (const std::string& n : *names) {
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".log") != 0) continue;
    out.push_back(n.substr(0, n.size() - 4));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<UnappliedEntry, std::string> append_transaction(LogState& state, RecordHeader& header,
                                                              const std::vector<Op>& ops) {
  return append_transaction(state, header, ops.size(),
                            [&ops](std::size_t i, JsonWriter& writer) { serialize_op(ops[i], writer); });
}

std::expected<UnappliedEntry, std::string> append_transaction(
    LogState& state, RecordHeader& header, std::size_t count,
    const std::function<void(std::size_t, JsonWriter&)>& write_op, std::uint64_t record_limit) {
  if (!state.closed_because && state.flusher->has_failed()) state.closed_because = state.flusher->failure();
  if (state.closed_because)
    return std::unexpected("the log takes no more records until the engine is opened again (" +
                           *state.closed_because + ")");

  auto [year, month] = month_of_micros(header.at);
  if (year < 0 || year > 9999)
    return std::unexpected("the time of transaction " + std::to_string(header.tx) +
                           " lies outside the years 0 to 9999");
  std::string name = segment_name(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month));
  if (state.segments.empty() || name > state.segments.back()) {
    // The flusher flushes only the newest segment: the older one is made durable first.
    if (auto flushed = state.flusher->flush_all(); !flushed) return std::unexpected(flushed.error());
    state.segments.push_back(name);
    state.open_segment.reset();
  }
  const std::string& newest = state.segments.back();
  auto ym = parse_segment_name(newest);
  if (!ym) return std::unexpected(newest + ".log is not a segment of this log");

  if (!state.open_segment) {
    auto file = File::open_write(join_path(state.log_dir, newest + ".log"), /*create=*/true);
    if (!file) return std::unexpected(file.error());
    // The file may be new: its directory entry must be as durable as the records in it.
    if (auto d = sync_directory(state.log_dir); !d) return std::unexpected(d.error());
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    state.open_segment = std::make_shared<const File>(std::move(*file));
    state.open_segment_end = *size;
    state.reserved_end = *size;
  }
  const File& segment = *state.open_segment;
  const std::uint64_t p = state.open_segment_end;

  // The header's hash is 64 hexadecimal digits whatever it is, so the header's length,
  // and with it the body's place, is known before the body is hashed. The hash is its
  // last field: the header is written once, with zeros there, and the digits put over them.
  header.hash.assign(64, '0');
  std::string head;
  head.reserve(128);
  serialize_header_into(header, head);
  constexpr std::size_t kHashTail = 64 + 2;  // the digits, the closing quote and brace
  if (head.size() < kHashTail || std::string_view(head).substr(head.size() - kHashTail, 64) != header.hash ||
      std::string_view(head).substr(head.size() - 2) != "\"}")
    throw Stop("a header does not end in its hash");
  const std::uint64_t body_at = p + 8 + head.size();
  auto too_large = [&] {
    return std::string("transaction ") + std::to_string(header.tx) + " is too large for one log record";
  };
  // Whether part of this record reached the file (only a body written in pieces does
  // before the record is whole).
  bool wrote = false;
  // Cuts the segment back to where the record began; when that fails, part of the
  // record may stay at its end, and a record appended after it would be cut off with it
  // by the next replay: nothing more is taken. Nothing of the record written, the file
  // may still lack the records handed over before it, and is left as it is.
  auto fail = [&](std::string error) -> std::unexpected<std::string> {
    if (wrote) {
      if (!segment.truncate(p)) {
        state.closed_because = error;
        state.open_segment.reset();
      }
      state.reserved_end = std::min(state.reserved_end, p);  // a cut gives the room back
    }
    return std::unexpected(std::move(error));
  };

  // The body goes out in pieces of about kBodyPiece bytes, each hashed and written at its
  // place, so that a large transaction never holds its body whole. Until the lengths and
  // the header are written after it, the bytes at the end of the segment are no record:
  // a crash in between leaves a tail the replay cuts.
  constexpr std::size_t kBodyPiece = std::size_t{1} << 20;
  ChainHasher chain_hasher(state.last_chain, header.account, header.employee.value_or(0));
  // The log's own buffer, kept between appends: a body of a few KiB (a row of many
  // columns, with what the hooks wrote beside it) is then not grown by doubling, each
  // step a copy into memory the thread may touch for the first time. A buffer a large
  // body grew is let go at the end of its append.
  std::string& piece = state.body_buffer;
  piece.clear();
  constexpr std::size_t kSmallBody = 1000, kKeptBody = std::size_t{64} << 10;
  if (piece.capacity() < kSmallBody) piece.reserve(kSmallBody);
  struct LetLargeGo {
    std::string& buffer;
    ~LetLargeGo() {
      if (buffer.capacity() > kKeptBody) std::string().swap(buffer);
    }
  } let_large_go{piece};
  std::uint64_t body_size = 0;
  std::optional<std::string> failure;
  // Adds the piece to the body and its hash and writes it at its place; the last one is
  // written with the lengths and the header instead.
  auto write_piece = [&](bool last) -> bool {
    body_size += piece.size();
    if (head.size() + body_size + 4 > record_limit) {
      failure = too_large();
      return false;
    }
    chain_hasher.update(piece);
    if (last) return true;
    if (!wrote) {
      // The records handed over before this one first: the piece goes after them.
      if (auto handed = state.flusher->write_handed_over(); !handed) {
        failure = handed.error();
        return false;
      }
      wrote = true;
    }
    const std::span<const std::uint8_t> pieces[] = {bytes_of(piece)};
    if (auto written = state.flusher->write_in_place(segment, body_at + body_size - piece.size(), pieces); !written) {
      failure = written.error();
      return false;
    }
    piece.clear();
    return true;
  };
  JsonWriter writer(piece);
  writer.begin_array();
  for (std::size_t i = 0; i < count; ++i) {
    write_op(i, writer);
    if (piece.size() >= kBodyPiece && !write_piece(false)) return fail(std::move(*failure));
  }
  writer.end_array();
  if (!write_piece(true)) return fail(std::move(*failure));

  const ChainValue chain = chain_hasher.finish();
  header.hash.clear();
  hex_string(chain, header.hash);
  head.replace(head.size() - kHashTail, 64, header.hash);

  // The two lengths, the head and the body's last piece: for a body of one piece, the
  // whole record, handed to the flusher to write with the records around it; else written
  // here in one write after the body's other pieces.
  char lengths[8];
  put_u32le(lengths, static_cast<std::uint32_t>(head.size() + body_size + 4));
  put_u32le(lengths + 4, static_cast<std::uint32_t>(head.size()));
  const std::span<const std::uint8_t> last_piece = bytes_of(piece);
  if (!wrote) {
    // Room for the record first, ahead for the next ones too when the disk has it.
    const std::uint64_t end = body_at + body_size;
    if (end > state.reserved_end) {
      constexpr std::uint64_t kReservedAhead = std::uint64_t{1} << 20;
      const std::uint64_t from = std::max(state.reserved_end, p);
      if (segment.reserve(from, end + kReservedAhead - from)) {
        state.reserved_end = end + kReservedAhead;
      } else if (auto room = segment.reserve(from, end - from); room) {
        state.reserved_end = end;
      } else {
        return fail(room.error());
      }
    }
    const std::span<const std::uint8_t> record[] = {bytes_of(std::string_view(lengths, 8)), bytes_of(head),
                                                    last_piece};
    state.flusher->appended(header.tx, state.open_segment, p, body_at + body_size, record);
  } else {
    const std::span<const std::uint8_t> last[] = {last_piece};
    if (auto written = state.flusher->write_in_place(segment, body_at + body_size - piece.size(), last); !written)
      return fail(written.error());
    const std::span<const std::uint8_t> frame[] = {bytes_of(std::string_view(lengths, 8)), bytes_of(head)};
    if (auto written = state.flusher->write_in_place(segment, p, frame); !written) return fail(written.error());
    state.flusher->appended(header.tx, state.open_segment, p, body_at + body_size);
  }
  state.open_segment_end = body_at + body_size;
  state.last_chain = chain;
  state.last_tx = header.tx;
  UnappliedEntry entry{chain, p, ym->first, ym->second, header.tx};
  state.unapplied.push_back(entry);
  return entry;
}

std::expected<LoggedTransaction, std::string> read_transaction_at(const std::string& log_dir,
                                                                  const LogPosition& position) {
  auto file = File::open_read(join_path(log_dir, segment_name(position.year, position.month) + ".log"));
  if (!file) return std::unexpected(file.error());
  std::uint8_t lengths[8];
  if (auto r = file->read_at(position.offset, lengths); !r) return std::unexpected(r.error());
  std::uint32_t total = get_u32le(lengths);
  std::uint32_t header_length = get_u32le(lengths + 4);
  if (total <= 3) return std::unexpected(std::string("a damaged record"));
  // A bogus length must not make us allocate what the file cannot hold.
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  if (*size < position.offset + 4 + static_cast<std::uint64_t>(total))
    return std::unexpected(std::string("unexpected end of file"));
  std::string rest(total - 4, '\0');
  if (auto r = file->read_at(position.offset + 8,
                             {reinterpret_cast<std::uint8_t*>(rest.data()), rest.size()});
      !r)
    return std::unexpected(r.error());
  if (static_cast<std::uint64_t>(header_length) + 4 > total)
    return std::unexpected(std::string("a damaged record"));
  std::string_view view(rest);
  auto header = deserialize_header(view.substr(0, header_length));
  if (!header) return std::unexpected(header.error());
  auto ops = read_body(view.substr(header_length));
  if (!ops) return std::unexpected(ops.error().to_string());
  return LoggedTransaction{std::move(*header), std::move(*ops)};
}

std::expected<std::string, std::string> read_segment(const std::string& log_dir, std::string_view name) {
  std::string path = join_path(log_dir, std::string(name) + ".log");
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(path + ": " + bytes.error());
  return bytes;
}

namespace {

// Whether `bytes` holds kZeroedMark. Every body of the log is searched for it each time
// the log is checked (opening, backup, restore): memmem looks for the whole mark at once,
// where string_view::find stops at each '{' of the body to compare the rest, which took
// twice as long over a log of 685 MB.
bool holds_zeroed_mark(std::string_view bytes) {
  return ::memmem(bytes.data(), bytes.size(), kZeroedMark.data(), kZeroedMark.size()) != nullptr;
}

}  // namespace

std::expected<ZeroedMap, std::string> build_zeroed_map(const std::string& log_dir,
                                                       const std::vector<std::string>& segments,
                                                       std::size_t first, std::uint64_t start) {
  ZeroedMap zeroed;
  for (std::size_t i = first; i < segments.size(); ++i) {
    auto reader = SegmentReader::open(join_path(log_dir, segments[i] + ".log"));
    if (!reader) return std::unexpected(reader.error());
    for (std::uint64_t p = i == first ? start : 0; p < reader->size();) {
      auto f = reader->header_at(p);
      if (!f) return std::unexpected(f.error());
      if (f->status != FrameStatus::Whole) break;
      // Only a body holding the mark is read whole; the others are searched piece by
      // piece, the mark looked for across each seam as well.
      bool marked = false;
      std::string tail;  // the last bytes before the next piece, one short of the mark
      auto searched = reader->body_pieces(p, *f, [&marked, &tail](std::string_view piece) {
        constexpr std::size_t keep = kZeroedMark.size() - 1;
        if (marked) return;
        std::string across = tail;
        across.append(piece.substr(0, std::min(piece.size(), keep)));
        marked = holds_zeroed_mark(across) || holds_zeroed_mark(piece);
        tail.append(piece.substr(piece.size() - std::min(piece.size(), keep)));
        if (tail.size() > keep) tail.erase(0, tail.size() - keep);
      });
      if (!searched) return std::unexpected(searched.error());
      const std::uint64_t next = f->next;
      if (marked) {
        auto whole = reader->frame_at(p);
        if (!whole) return std::unexpected(whole.error());
        collect_zeroed_of_body(whole->body, zeroed);
      }
      p = next;
    }
  }
  return zeroed;
}

void collect_zeroed_of_body(std::string_view body, ZeroedMap& zeroed) {
  if (!holds_zeroed_mark(body)) return;
  auto ops = read_body(body);
  if (!ops) return;
  for (const Op& op : *ops) {
    const Op::Zeroed* z = op.get_if<Op::Zeroed>();
    if (!z) continue;
    if (auto digest = decode_chain_value(z->body)) add_zeroed_digest(zeroed, z->tx, *digest);
  }
}

void collect_zeroed_transactions(std::string_view segment, std::uint64_t start, ZeroedMap& zeroed) {
  std::uint64_t p = start;
  while (p < segment.size()) {
    Frame f = read_frame(segment, p);
    if (f.status != FrameStatus::Whole) return;
    collect_zeroed_of_body(f.body, zeroed);
    p = f.next;
  }
}

}  // namespace tarnivel
