/*
 * Counts text bytes against one capacity under a mutex. take draws a ticket and acquires room,
 * then returns a Hold that resize, force and release adjust through acquire and give_back. Waiters
 * sleep on freed_ and are woken whenever room is given back or the capacity changes. Tickets order
 * the waiters by age.
 */
#include "web/detail/textbudget.hpp"

#include <algorithm>

namespace talmir::wsgitest {

std::uint64_t TextBudget::weight(const textdiff::Lines& lines) {
  std::uint64_t w = 0;
  // For example, two lines of 10 and 0 elements weigh 72 + 32 = 104.
  for (const auto& l : lines) w += 32 + 4 * static_cast<std::uint64_t>(l.size());
  return w;
}

void TextBudget::set_capacity(std::uint64_t capacity) {
  {
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
  }
  freed_.notify_all();
}

std::uint64_t TextBudget::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

std::uint64_t TextBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void TextBudget::forget_peak() {
  std::lock_guard lock(mutex_);
  // The peak is reset to what is held now, not to zero.
  peak_ = used_;
}

std::uint64_t TextBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

TextBudget::Hold& TextBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = o.budget_;
    ticket_ = o.ticket_;
    amount_ = o.amount_;
    most_ = o.most_;
    o.budget_ = nullptr;
  }
  return *this;
}

void TextBudget::Hold::release() {
  if (budget_) budget_->give_back(amount_);
  budget_ = nullptr;
}

void TextBudget::Hold::resize(std::uint64_t amount, std::chrono::milliseconds wait) {
  if (!budget_ || amount == amount_) return;
  if (amount < amount_) {
    budget_->give_back(amount_ - amount);
  } else {
    // The whole share must fit the budget, not only what it adds.
    if (amount > budget_->capacity()) throw BudgetExhausted();
    // Only the growth is acquired, under the Hold's own ticket, so the Hold keeps its age among
    // waiters.
    budget_->acquire(amount - amount_, wait, ticket_);
  }
  amount_ = amount;
  most_ = std::max(most_, amount);
}

void TextBudget::Hold::force(std::uint64_t amount) noexcept {
  if (!budget_ || amount == amount_) return;
  if (amount < amount_) {
    budget_->give_back(amount_ - amount);
  } else {
    std::lock_guard lock(budget_->mutex_);
    // This grows the share with no capacity check and no wait, so used_ may pass capacity_ until
    // room is given back.
    budget_->used_ += amount - amount_;
    budget_->peak_ = std::max(budget_->peak_, budget_->used_);
  }
  amount_ = amount;
  most_ = std::max(most_, amount);
}

std::uint64_t TextBudget::ticket() {
  std::lock_guard lock(mutex_);
  return ++tickets_;
}

void TextBudget::acquire(std::uint64_t amount, std::chrono::milliseconds wait, std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  if (amount > capacity_) throw BudgetExhausted();
  const auto fits = [&] { return used_ + amount <= capacity_; };
  if (!fits()) {
    const auto place = waiting_.insert(ticket);
    for (;;) {
      if (freed_.wait_for(lock, wait, fits)) break;
      // After a wait that found no room, only the oldest waiter with a younger one behind it waits
      // again. For example, with tickets 3 and 7 waiting, 7 throws and 3 keeps waiting; if 3 were
      // alone, it would throw too.
      const bool oldest = *waiting_.begin() == ticket;
      const bool younger_wait = *waiting_.rbegin() != ticket;
      if (oldest && younger_wait) continue;
      waiting_.erase(place);
      throw BudgetExhausted();
    }
    waiting_.erase(place);
  }
  used_ += amount;
  peak_ = std::max(peak_, used_);
}

TextBudget::Hold TextBudget::take(std::uint64_t amount, std::chrono::milliseconds wait) {
  const std::uint64_t t = ticket();
  acquire(amount, wait, t);
  return Hold(this, t, amount);
}

void TextBudget::give_back(std::uint64_t amount) {
  {
    std::lock_guard lock(mutex_);
    used_ -= amount;
  }
  freed_.notify_all();
}

}  // namespace talmir::wsgitest
