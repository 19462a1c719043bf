// The bytes of answers made and not yet taken by their peers: per connection (an
// account) and on the whole server (transport_limits.h). A connection adds an answer's
// bytes when it is made and takes them off as its peer takes them or the answer is
// dropped. When the server's bytes pass its limit, the other connections whose peers
// took a byte least recently give way, one by one, until they fit: their bytes return at
// once and each is told to close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnivel {

class AnswerShares : public std::enable_shared_from_this<AnswerShares> {
 public:
  explicit AnswerShares(std::uint64_t per_server) : per_server_(per_server) {}
  AnswerShares(const AnswerShares&) = delete;
  AnswerShares& operator=(const AnswerShares&) = delete;

  // One connection's answers. Its calls come from the connection's own thread.
  class Account {
   public:
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // A new answer's bytes: may make other connections give way.
    void add(std::uint64_t n);
    // The peer took n bytes.
    void sent(std::uint64_t n);
    // n bytes will not be sent (the stream or the connection ended first).
    void drop(std::uint64_t n);
    // The bytes waiting for the peer.
    std::uint64_t held() const;
    bool gave_way() const;

   private:
    friend class AnswerShares;
    Account(std::shared_ptr<AnswerShares> shares, std::function<void()> give_way)
        : shares_(std::move(shares)), give_way_(std::move(give_way)) {}

    std::shared_ptr<AnswerShares> shares_;
    std::function<void()> give_way_;
    // Changed under the shares' lock; read without it by the connection, which asks
    // several times an answer (a give-way that zeroes them closes the connection anyway).
    std::atomic<std::uint64_t> held_{0};
    std::atomic<bool> gave_way_{false};
    // Under the shares' lock: the last progress, and its place among the accounts that
    // hold bytes (linked through the accounts, so that listing one allocates nothing).
    std::chrono::steady_clock::time_point progress_;
    bool listed_ = false;
    Account* before_ = nullptr;
    Account* after_ = nullptr;
  };

  // `give_way` is called at most once, on another connection's thread with no lock held:
  // the connection must then close.
  std::unique_ptr<Account> open(std::function<void()> give_way);

  std::uint64_t used() const;
  std::uint64_t peak() const;

 private:
  void change(Account& account, std::uint64_t more, std::uint64_t less, bool progress);
  void list(Account& account);    // REQUIRES: mutex_ held, `account` not listed
  void unlist(Account& account);  // REQUIRES: mutex_ held, `account` listed

  const std::uint64_t per_server_;
  mutable std::mutex mutex_;
  // The accounts that hold bytes, the first listed first.
  Account* first_ = nullptr;
  Account* last_ = nullptr;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
};

}  // namespace tarnivel
