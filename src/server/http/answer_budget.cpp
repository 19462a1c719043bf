#include "server/http/answer_budget.h"

#include <vector>

namespace tarnivel {

std::unique_ptr<AnswerShares::Account> AnswerShares::open(std::function<void()> give_way) {
  return std::unique_ptr<Account>(new Account(shared_from_this(), std::move(give_way)));
}

AnswerShares::Account::~Account() { drop(held()); }

void AnswerShares::Account::add(std::uint64_t n) { shares_->change(*this, n, 0, false); }
void AnswerShares::Account::sent(std::uint64_t n) { shares_->change(*this, 0, n, true); }
void AnswerShares::Account::drop(std::uint64_t n) { shares_->change(*this, 0, n, false); }

std::uint64_t AnswerShares::Account::held() const {
  std::lock_guard lock(shares_->mutex_);
  return held_;
}

bool AnswerShares::Account::gave_way() const {
  std::lock_guard lock(shares_->mutex_);
  return gave_way_;
}

void AnswerShares::change(Account& account, std::uint64_t more, std::uint64_t less, bool progress) {
  std::vector<std::function<void()>> displaced;
  {
    std::lock_guard lock(mutex_);
    if (account.gave_way_) return;
    const auto now = std::chrono::steady_clock::now();
    if (progress) account.progress_ = now;
    if (less > account.held_) less = account.held_;
    account.held_ -= less;
    used_ -= less;
    if (more > 0) {
      if (!account.listed_) {
        account.progress_ = now;
        account.place_ = holding_.insert(holding_.end(), &account);
        account.listed_ = true;
      }
      account.held_ += more;
      used_ += more;
      if (used_ > peak_) peak_ = used_;
      while (used_ > per_server_) {
        Account* stalest = nullptr;
        for (Account* other : holding_)
          if (other != &account && (stalest == nullptr || other->progress_ < stalest->progress_)) stalest = other;
        if (stalest == nullptr) break;
        holding_.erase(stalest->place_);
        stalest->listed_ = false;
        stalest->gave_way_ = true;
        used_ -= stalest->held_;
        stalest->held_ = 0;
        displaced.push_back(stalest->give_way_);
      }
    }
    if (account.held_ == 0 && account.listed_) {
      holding_.erase(account.place_);
      account.listed_ = false;
    }
  }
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
