/*
 * Counts the answer bytes waiting per account and in total, and makes the stalest accounts yield
 * when the total passes the limit. Additions, sends, drops and the destructor all go through
 * change, which updates the counts and the list under one mutex.
 */
#include "server/http/answer_budget.h"

#include <vector>

namespace tarnivel {

// The shares must already be owned by a shared_ptr, or shared_from_this throws. Each account keeps
// them alive until it is gone.
std::unique_ptr<AnswerShares::Account> AnswerShares::open(std::function<void()> give_way) {
  return std::unique_ptr<Account>(new Account(shared_from_this(), std::move(give_way)));
}

AnswerShares::Account::~Account() { drop(held()); }

void AnswerShares::Account::add(std::uint64_t n) { shares_->change(*this, n, 0, false); }
void AnswerShares::Account::sent(std::uint64_t n) { shares_->change(*this, 0, n, true); }
void AnswerShares::Account::drop(std::uint64_t n) { shares_->change(*this, 0, n, false); }

std::uint64_t AnswerShares::Account::held() const { return held_.load(std::memory_order_relaxed); }

bool AnswerShares::Account::gave_way() const { return gave_way_.load(std::memory_order_relaxed); }

void AnswerShares::list(Account& account) {
  account.before_ = last_;
  account.after_ = nullptr;
  (last_ != nullptr ? last_->after_ : first_) = &account;
  last_ = &account;
  account.listed_ = true;
}

void AnswerShares::unlist(Account& account) {
  (account.before_ != nullptr ? account.before_->after_ : first_) = account.after_;
  (account.after_ != nullptr ? account.after_->before_ : last_) = account.before_;
  account.before_ = account.after_ = nullptr;
  account.listed_ = false;
}

void AnswerShares::change(Account& account, std::uint64_t more, std::uint64_t less, bool progress) {
  std::vector<std::function<void()>> displaced;
  {
    std::lock_guard lock(mutex_);
    // The bytes of an account that gave way have already left the total; a late sent or drop must
    // not subtract them again.
    if (account.gave_way_.load(std::memory_order_relaxed)) return;
    const auto now = std::chrono::steady_clock::now();
    if (progress) account.progress_ = now;
    std::uint64_t held = account.held_.load(std::memory_order_relaxed);
    // Clamped so that the unsigned counts cannot wrap below zero.
    if (less > held) less = held;
    held -= less;
    used_ -= less;
    if (more > 0) {
      if (!account.listed_) {
        // Waiting starts now; an old time from before the account was idle would make it look the
        // stalest.
        account.progress_ = now;
        list(account);
      }
      held += more;
      used_ += more;
      if (used_ > peak_) peak_ = used_;
      // With a limit of 100, A holding 60 and B going from 30 to 50, the total of 110 makes A
      // yield and leaves 50. The adding account is never chosen, so alone it may exceed the limit.
      while (used_ > per_server_) {
        Account* stalest = nullptr;
        for (Account* other = first_; other != nullptr; other = other->after_)
          if (other != &account && (stalest == nullptr || other->progress_ < stalest->progress_)) stalest = other;
        if (stalest == nullptr) break;
        unlist(*stalest);
        stalest->gave_way_.store(true, std::memory_order_relaxed);
        used_ -= stalest->held_.load(std::memory_order_relaxed);
        stalest->held_.store(0, std::memory_order_relaxed);
        displaced.push_back(stalest->give_way_);
      }
    }
    account.held_.store(held, std::memory_order_relaxed);
    if (held == 0 && account.listed_) unlist(account);
  }
  // Run after the lock is released, from copies, so a callback may call back into the shares
  // without deadlock.
  for (auto& tell : displaced)
    if (tell) tell();
}

std::uint64_t AnswerShares::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::uint64_t AnswerShares::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace tarnivel
