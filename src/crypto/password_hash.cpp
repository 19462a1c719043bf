#include "crypto/password_hash.h"

#include <argon2.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/codes.h"
#include "crypto/sodium_ready.h"

namespace tarnivel {

// A turn, waiting at most the turns' wait in a place of their queue when `bounded`, else as
// long as it takes.
std::optional<Argon2Turn> wait_argon2_turn(bool bounded, std::string_view caller);

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;

// One call waiting for a turn; it lives on the waiting thread's stack, and the queue holds
// it until it is given a turn, loses its place, or stops waiting.
struct Waiter {
  std::string_view caller;
  bool bounded = true;
  bool granted = false;
  bool displaced = false;
};

// What the turns know of one caller while it runs or waits: its turns running, and when it
// was last given one (a count of the turns given; 0 for never).
struct CallerTurns {
  unsigned running = 0;
  std::uint64_t last_given = 0;
};

struct TurnTable {
  std::mutex mutex;
  std::condition_variable changed;
  Argon2Turns turns = default_argon2_turns();
  Argon2TurnUse use;
  std::list<Waiter*> queue;  // in the order of arrival
  std::unordered_map<std::string, CallerTurns> callers;  // those with turns running
  std::uint64_t given = 0;

  const CallerTurns* find(std::string_view caller) const {
    auto found = callers.find(std::string(caller));
    return found == callers.end() ? nullptr : &found->second;
  }
  void start(std::string_view caller) {
    ++use.running;
    use.peak_running = std::max(use.peak_running, use.running);
    CallerTurns& mine = callers[std::string(caller)];
    ++mine.running;
    mine.last_given = ++given;
  }
  void finish(const std::string& caller) {
    --use.running;
    auto found = callers.find(caller);
    if (found != callers.end()) --found->second.running;
    forget_if_idle(caller);
  }
  // Forgets a caller that neither runs nor waits.
  void forget_if_idle(std::string_view caller) {
    auto found = callers.find(std::string(caller));
    if (found == callers.end() || found->second.running > 0) return;
    if (std::ranges::none_of(queue, [&](const Waiter* w) { return w->caller == caller; })) callers.erase(found);
  }
  // Gives the free turns round the callers: to the waiting call with the fewest turns of its
  // caller running or waiting ahead of it, then of the caller served longest ago, then the
  // oldest. Called with the mutex held.
  void hand_out() {
    bool gave = false;
    while (use.running < turns.at_once && !queue.empty()) {
      std::unordered_map<std::string_view, unsigned> ahead;
      auto best = queue.end();
      std::pair<unsigned, std::uint64_t> best_key{};
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        const CallerTurns* known = find((*it)->caller);
        const std::pair<unsigned, std::uint64_t> key{(known ? known->running : 0) + ahead[(*it)->caller]++,
                                                     known ? known->last_given : 0};
        if (best == queue.end() || key < best_key) best = it, best_key = key;
      }
      Waiter* w = *best;
      queue.erase(best);
      w->granted = true;
      start(w->caller);
      gave = true;
    }
    use.waiting = static_cast<unsigned>(queue.size());
    if (gave) changed.notify_all();
  }
  // Makes a place in the full queue for a call of `caller`: the newest bounded call of the
  // caller that waits with most gives it up, when that caller waits with at least two more
  // than `caller` does. False when no caller holds more than its share.
  bool displace_for(std::string_view caller) {
    std::unordered_map<std::string_view, unsigned> waiting;
    for (const Waiter* w : queue)
      if (w->bounded) ++waiting[w->caller];
    const unsigned mine = waiting.contains(caller) ? waiting[caller] : 0;
    auto most = std::ranges::max_element(waiting, {}, [](const auto& entry) { return entry.second; });
    if (most == waiting.end() || most->second < mine + 2) return false;
    const std::string_view heaviest = most->first;
    auto newest = std::find_if(queue.rbegin(), queue.rend(),
                               [&](const Waiter* w) { return w->bounded && w->caller == heaviest; });
    (*newest)->displaced = true;
    queue.erase(std::next(newest).base());
    use.waiting = static_cast<unsigned>(queue.size());
    changed.notify_all();
    return true;
  }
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
  std::optional<Argon2Turn> turn = wait_argon2_turn(false, {});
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
  table.hand_out();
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

std::optional<Argon2Turn> wait_argon2_turn(bool bounded, std::string_view caller) {
  TurnTable& table = turn_table();
  std::unique_lock lock(table.mutex);
  if (table.use.running < table.turns.at_once && table.queue.empty()) {
    table.start(caller);
  } else {
    if (bounded && table.queue.size() >= table.turns.waiting && !table.displace_for(caller)) return std::nullopt;
    Waiter me{caller, bounded};
    table.queue.push_back(&me);
    table.use.waiting = static_cast<unsigned>(table.queue.size());
    auto settled = [&] { return me.granted || me.displaced; };
    if (bounded)
      table.changed.wait_until(lock, std::chrono::steady_clock::now() + table.turns.wait, settled);
    else
      table.changed.wait(lock, settled);
    if (!me.granted) {
      if (!me.displaced) table.queue.remove(&me);
      table.use.waiting = static_cast<unsigned>(table.queue.size());
      table.forget_if_idle(caller);
      return std::nullopt;
    }
  }
  ++turns_held;
  return Argon2Turn(std::string(caller));
}

std::optional<Argon2Turn> take_argon2_turn(std::string_view caller) { return wait_argon2_turn(true, caller); }

Argon2Turn::~Argon2Turn() {
  if (!held_) return;
  TurnTable& table = turn_table();
  {
    std::lock_guard lock(table.mutex);
    table.finish(caller_);
    table.hand_out();
  }
  --turns_held;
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
