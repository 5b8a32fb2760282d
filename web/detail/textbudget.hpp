#pragma once
// The memory budget for document text in flight (WorkLimits::text_budget): every extracted text
// takes its share before it is worked on and gives it back when it is dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/linelist.hpp"

namespace talmir::wsgitest {

// No room in the budget within the wait: the request is answered 503.
class BudgetExhausted : public std::runtime_error {
 public:
  BudgetExhausted() : std::runtime_error("text budget exhausted") {}
};

class TextBudget {
 public:
  explicit TextBudget(std::uint64_t capacity) : capacity_(capacity) {}

  // What a list of lines takes, as WorkLimits::text_budget counts it. A document's text is let go
  // as soon as it is split, so its lines are what a comparison holds of it.
  static std::uint64_t weight(const textdiff::Lines& lines);

  void set_capacity(std::uint64_t capacity);
  std::uint64_t capacity() const;
  std::uint64_t in_use() const;
  // The most in use at once since the budget was made (or since the last forget_peak), for the
  // tests and benchmarks that measure what work holds.
  std::uint64_t peak() const;
  void forget_peak();

  // A share of the budget, given back when the hold ends. It may grow and shrink with what its
  // holder holds.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : budget_(o.budget_), ticket_(o.ticket_), amount_(o.amount_), most_(o.most_) {
      o.budget_ = nullptr;
    }
    Hold& operator=(Hold&& o) noexcept;
    ~Hold() { release(); }
    void release();
    std::uint64_t amount() const { return budget_ ? amount_ : 0; }
    // The most it has held.
    std::uint64_t most() const { return most_; }
    // Moves the share to `amount` in all. Less is given back at once; more is taken as take()
    // takes it (waiting at most `wait`, then BudgetExhausted with the share unchanged).
    void resize(std::uint64_t amount, std::chrono::milliseconds wait);
    // The same, taken whatever the budget says: for memory that is taken already, or is about to
    // be for a moment and cannot be refused (a copy of an answer made already). The budget may
    // then be passed until the share shrinks again; others wait meanwhile.
    void force(std::uint64_t amount) noexcept;

   private:
    friend class TextBudget;
    Hold(TextBudget* b, std::uint64_t ticket, std::uint64_t amount)
        : budget_(b), ticket_(ticket), amount_(amount), most_(amount) {}
    TextBudget* budget_ = nullptr;
    std::uint64_t ticket_ = 0;
    std::uint64_t amount_ = 0;
    std::uint64_t most_ = 0;
  };

  // When room is short the oldest request is spared refusal. Each request draws a ticket (younger
  // than every one drawn before) and its shares carry it; a share that has waited its wait is
  // refused, unless it is of the oldest request waiting while younger ones wait too: it waits on,
  // and they give up and let go what they hold (room that comes free goes to whichever waiting
  // share fits first). Without that, requests that all hold part of the
  // budget and all want more would all be refused together, at the end of the same wait.
  std::uint64_t ticket();

  // Takes `amount` as soon as there is room, waiting at most `wait` (a new request's share);
  // throws BudgetExhausted when there is none by then, or at once when the amount is larger than
  // the whole budget.
  Hold take(std::uint64_t amount, std::chrono::milliseconds wait);
  // A share of nothing yet, to be resized: of a new request, or of the request of `ticket`.
  Hold empty() { return empty(ticket()); }
  Hold empty(std::uint64_t ticket) { return Hold(this, ticket, 0); }

 private:
  void acquire(std::uint64_t amount, std::chrono::milliseconds wait, std::uint64_t ticket);
  void give_back(std::uint64_t amount);
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t tickets_ = 0;
  std::multiset<std::uint64_t> waiting_;  // the tickets of the shares waiting for room
};

}  // namespace talmir::wsgitest
