#include "web/detail/textbudget.hpp"

namespace talmir::wsgitest {

std::uint64_t TextBudget::weight(const textdiff::Lines& lines) {
  std::uint64_t w = 0;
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

std::uint64_t TextBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

TextBudget::Hold& TextBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = o.budget_;
    amount_ = o.amount_;
    o.budget_ = nullptr;
  }
  return *this;
}

void TextBudget::Hold::release() {
  if (budget_) budget_->give_back(amount_);
  budget_ = nullptr;
}

TextBudget::Hold TextBudget::take(std::uint64_t amount, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (amount > capacity_) throw BudgetExhausted();
  if (!freed_.wait_for(lock, wait, [&] { return used_ + amount <= capacity_; })) throw BudgetExhausted();
  used_ += amount;
  return Hold(this, amount);
}

void TextBudget::give_back(std::uint64_t amount) {
  {
    std::lock_guard lock(mutex_);
    used_ -= amount;
  }
  freed_.notify_all();
}

}  // namespace talmir::wsgitest
