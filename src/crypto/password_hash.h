// Password hashes, stored as PHC texts of Argon2id (RFC 9106), version 19:
//   $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>
// m is memory in KiB, t passes, p lanes; salt (16 random bytes, 22 characters) and hash
// (32 bytes, 43 characters) in unpadded standard Base64.
//
// Each call takes about 19 MiB and two passes over it: run it as blocking work. That
// memory is mapped for the call and unmapped at its end, never taken from malloc, so the
// process returns to its size however many checks ran on however many threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnivel {

// Turns: the Argon2 computations that run at once in the process. Each maps its 19 MiB,
// so the number at once bounds what a flood of sign-ins makes the process hold.
//   kArgon2Memory         128 MiB: what the computations at once may map together; at the
//                         default cost six of them, which a machine of 1 GiB holds beside
//                         everything else.
//   at_once               the processors, at most kArgon2Memory / 19 MiB: more at once
//                         would finish no sooner, only hold more memory.
//   kArgon2Waiting        64: the calls that may wait for a turn (take_argon2_turn); when
//                         they are all taken, a call from a caller that waits with fewer
//                         than the caller waiting with most takes the newest place of that
//                         one, which is refused; otherwise the call is refused at once. An
//                         office of 64 devices signing in at once all wait.
// A free turn goes to the waiting call whose caller runs fewest turns, the longest waiting
// among them: one caller who sends many checks at once gets its turns one by one between
// those of others, so who came first never keeps the others out.
//   kArgon2Wait           5 s: how long one waits at most, then it is refused. At the
//                         default cost a computation takes some 50 ms on one processor, so
//                         a full queue is through in well under this on a small machine.
inline constexpr std::uint64_t kArgon2Memory = 128ull * 1024 * 1024;
inline constexpr std::uint64_t kArgon2Bytes = 19456ull * 1024;  // one computation at the default cost
inline constexpr unsigned kArgon2Waiting = 64;
inline constexpr std::chrono::seconds kArgon2Wait{5};

struct Argon2Turns {
  unsigned at_once = 1;
  unsigned waiting = kArgon2Waiting;
  std::chrono::steady_clock::duration wait = kArgon2Wait;
};
// at_once from the processors and kArgon2Memory; the rest as above.
Argon2Turns default_argon2_turns();
// Sets the turns of the process (at start, or small in tests); calls that hold a turn
// keep it.
void set_argon2_turns(Argon2Turns turns);
Argon2Turns argon2_turns();

// One turn, held until destroyed. While a thread holds one, its hash_password and
// check_password calls run without taking another; a call on a thread that holds none
// takes one itself, waiting as long as it takes (so that nothing runs Argon2 outside the
// turns), which is for callers that cannot be refused (console commands, start-up).
class Argon2Turn {
 public:
  Argon2Turn(Argon2Turn&& other) noexcept : caller_(std::move(other.caller_)), held_(other.held_) {
    other.held_ = false;
  }
  Argon2Turn& operator=(Argon2Turn&&) = delete;
  Argon2Turn(const Argon2Turn&) = delete;
  ~Argon2Turn();

 private:
  friend std::optional<Argon2Turn> wait_argon2_turn(bool bounded, std::string_view caller);
  explicit Argon2Turn(std::string caller) : caller_(std::move(caller)) {}
  std::string caller_;
  bool held_ = true;
};

// A turn for `caller` (the key that tells callers apart, such as a remote network): at once
// while fewer than at_once run and none waits, else after waiting, for at most `wait`, in a
// place of the queue of `waiting` shared fairly between callers as above. None when no place
// was given, when another caller took this one's place, or when the wait ran out: the
// caller answers that it is busy.
std::optional<Argon2Turn> take_argon2_turn(std::string_view caller = {});

// What the turns hold now and the most that ran at once (tests and diagnostics).
struct Argon2TurnUse {
  unsigned running = 0, waiting = 0, peak_running = 0;
};
Argon2TurnUse argon2_turn_use();

struct Argon2Cost {
  std::uint32_t memory_kib = 19456;
  std::uint32_t passes = 2;
  std::uint32_t lanes = 1;
};

// The PHC text of the password's UTF-8 bytes with a fresh 16-byte salt, or the hashing
// library's own error text.
std::expected<std::string, std::string> hash_password(std::string_view password);

// The same with a given salt and cost (known answers, other cost settings).
std::expected<std::string, std::string> hash_password_with_salt(
    std::string_view password, std::span<const std::uint8_t> salt, Argon2Cost cost = {});

// True exactly when hashing the password with the variant (argon2id, argon2i or argon2d),
// version, cost, salt and output length that `stored` names gives its hash. A text that is
// not such a PHC text gives false.
bool check_password(std::string_view stored, std::string_view password);

}  // namespace tarnivel
