#include "crypto/password_hash.h"

#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "crypto/codes.h"
#include "crypto/sodium_ready.h"

namespace tarnivel {

// A turn, waiting at most the turns' wait behind at most their queue when `bounded`, else
// as long as it takes.
std::optional<Argon2Turn> wait_argon2_turn(bool bounded);

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;

struct TurnTable {
  std::mutex mutex;
  std::condition_variable freed;
  Argon2Turns turns = default_argon2_turns();
  Argon2TurnUse use;
};

TurnTable& turn_table() {
  static TurnTable* table = new TurnTable;  // lives for the process
  return *table;
}

thread_local unsigned turns_held = 0;

// Runs `work` under a turn: the thread's own when it holds one, else one it waits for.
template <class Work>
auto with_turn(Work work) {
  if (turns_held > 0) return work();
  std::optional<Argon2Turn> turn = wait_argon2_turn(false);
  return work();
}

// Argon2's working memory (19 MiB at the default cost) is mapped for each call and
// unmapped when the call ends. Taken from malloc instead, a block of that size lands in
// the arena of whichever thread ran the call once the allocator has raised its mapping
// threshold, and an arena other than the main one hands free space back only from its
// top and only above a trim threshold raised along with it: a flood of sign-ins spread
// over the blocking pool would leave every pool thread's arena at its peak for good.
int map_argon2_memory(std::uint8_t** memory, std::size_t bytes) {
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    *memory = nullptr;  // the library reads a null block as its allocation error
    return ARGON2_MEMORY_ALLOCATION_ERROR;
  }
  *memory = static_cast<std::uint8_t*>(mapped);
  return ARGON2_OK;
}

void unmap_argon2_memory(std::uint8_t* memory, std::size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

// A context whose memory comes from map_argon2_memory; out, salt and the cost are the
// caller's to fill.
argon2_context mapped_context(std::string_view password, std::span<std::uint8_t> out) {
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // The library does not write the password unless asked to clear it (no flags here).
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.allocate_cbk = map_argon2_memory;
  context.free_cbk = unmap_argon2_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  return context;
}

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.find('\0'));
  return text;
}

// Strict unpadded standard Base64 (leftover bits must be zero), the whole text.
std::optional<std::vector<std::uint8_t>> from_base64_unpadded(std::string_view text) {
  sodium_ready();
  std::vector<std::uint8_t> bytes(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Takes `prefix` from the front of the text.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Takes a decimal number of at least one digit that fits 32 bits.
std::optional<std::uint32_t> take_decimal(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::uint64_t value = 0;
  for (char c : text.substr(0, digits)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<std::uint32_t>(value);
}

// The fields of a PHC text after its "$argon2..." name: "[$v=V]$m=M,t=T,p=P$salt$hash",
// read as the hashing library reads them (a text without its version is version 16).
struct PhcFields {
  std::uint32_t version = ARGON2_VERSION_10;
  Argon2Cost cost;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

std::optional<PhcFields> parse_phc_fields(std::string_view text) {
  PhcFields fields;
  if (take(text, "$v=")) {
    auto version = take_decimal(text);
    if (!version) return std::nullopt;
    fields.version = *version;
  }
  std::optional<std::uint32_t> memory, passes, lanes;
  if (!take(text, "$m=") || !(memory = take_decimal(text)) || !take(text, ",t=") ||
      !(passes = take_decimal(text)) || !take(text, ",p=") || !(lanes = take_decimal(text)) ||
      !take(text, "$"))
    return std::nullopt;
  fields.cost = {*memory, *passes, *lanes};
  std::size_t cut = text.find('$');
  if (cut == std::string_view::npos) return std::nullopt;
  auto salt = from_base64_unpadded(text.substr(0, cut));
  auto hash = from_base64_unpadded(text.substr(cut + 1));
  if (!salt || !hash) return std::nullopt;
  fields.salt = std::move(*salt);
  fields.hash = std::move(*hash);
  return fields;
}

}  // namespace

std::expected<std::string, std::string> hash_password_with_salt(
    std::string_view password, std::span<const std::uint8_t> salt, Argon2Cost cost) {
  if (password.size() > ARGON2_MAX_PWD_LENGTH)
    return std::unexpected(std::string(argon2_error_message(ARGON2_PWD_TOO_LONG)));
  if (salt.size() > ARGON2_MAX_SALT_LENGTH)
    return std::unexpected(std::string(argon2_error_message(ARGON2_SALT_TOO_LONG)));
  sodium_ready();
  std::array<std::uint8_t, kHashSize> hash;
  argon2_context context = mapped_context(password, hash);
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = cost.passes;
  context.m_cost = cost.memory_kib;
  context.lanes = cost.lanes;
  context.threads = cost.lanes;
  context.version = ARGON2_VERSION_13;
  int rc = with_turn([&] { return argon2_ctx(&context, Argon2_id); });
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) + "$m=" + std::to_string(cost.memory_kib) +
         ",t=" + std::to_string(cost.passes) + ",p=" + std::to_string(cost.lanes) + "$" +
         base64_unpadded(salt) + "$" + base64_unpadded(hash);
}

Argon2Turns default_argon2_turns() {
  Argon2Turns turns;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  turns.at_once = static_cast<unsigned>(std::clamp<std::uint64_t>(kArgon2Memory / kArgon2Bytes, 1, processors));
  return turns;
}

void set_argon2_turns(Argon2Turns turns) {
  TurnTable& table = turn_table();
  std::lock_guard lock(table.mutex);
  table.turns = turns;
  table.turns.at_once = std::max(1u, turns.at_once);
  table.use.peak_running = table.use.running;
  table.freed.notify_all();
}

Argon2Turns argon2_turns() {
  TurnTable& table = turn_table();
  std::lock_guard lock(table.mutex);
  return table.turns;
}

Argon2TurnUse argon2_turn_use() {
  TurnTable& table = turn_table();
  std::lock_guard lock(table.mutex);
  return table.use;
}

std::optional<Argon2Turn> wait_argon2_turn(bool bounded) {
  TurnTable& table = turn_table();
  std::unique_lock lock(table.mutex);
  if (table.use.running >= table.turns.at_once) {
    if (bounded && table.use.waiting >= table.turns.waiting) return std::nullopt;
    ++table.use.waiting;
    const auto until = std::chrono::steady_clock::now() + table.turns.wait;
    auto free = [&] { return table.use.running < table.turns.at_once; };
    bool got = true;
    if (bounded) got = table.freed.wait_until(lock, until, free);
    else table.freed.wait(lock, free);
    --table.use.waiting;
    if (!got) return std::nullopt;
  }
  ++table.use.running;
  table.use.peak_running = std::max(table.use.peak_running, table.use.running);
  ++turns_held;
  return Argon2Turn();
}

std::optional<Argon2Turn> take_argon2_turn() { return wait_argon2_turn(true); }

Argon2Turn::~Argon2Turn() {
  if (!held_) return;
  TurnTable& table = turn_table();
  {
    std::lock_guard lock(table.mutex);
    --table.use.running;
  }
  --turns_held;
  table.freed.notify_one();
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltSize> salt;
  fill_random(salt);
  return hash_password_with_salt(password, salt);
}

bool check_password(std::string_view stored, std::string_view password) {
  argon2_type type;
  if (take(stored, "$argon2id"))
    type = Argon2_id;
  else if (take(stored, "$argon2i"))
    type = Argon2_i;
  else if (take(stored, "$argon2d"))
    type = Argon2_d;
  else
    return false;
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return false;
  std::optional<PhcFields> fields = parse_phc_fields(stored);
  if (!fields || fields->hash.size() > std::numeric_limits<std::uint32_t>::max() ||
      fields->salt.size() > std::numeric_limits<std::uint32_t>::max())
    return false;
  std::vector<std::uint8_t> computed(fields->hash.size());
  argon2_context context = mapped_context(password, computed);
  context.salt = fields->salt.data();
  context.saltlen = static_cast<std::uint32_t>(fields->salt.size());
  context.t_cost = fields->cost.passes;
  context.m_cost = fields->cost.memory_kib;
  context.lanes = fields->cost.lanes;
  context.threads = fields->cost.lanes;
  context.version = fields->version;
  // Computes into `computed` and compares it with the stored hash in constant time.
  return with_turn([&] {
    return argon2_verify_ctx(&context, reinterpret_cast<const char*>(fields->hash.data()), type) == ARGON2_OK;
  });
}

}  // namespace tarnivel
