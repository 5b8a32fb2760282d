#include "web/detail/comparison.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/interrupt.hpp"
#include "extract/watch.hpp"
#include "text/lines.hpp"
#include "web/allocator.hpp"
#include "web/detail/answers.hpp"
#include "web/detail/jobwatch.hpp"
#include "web/extraction.hpp"
#include "web/filename.hpp"
#include "web/messages.hpp"
#include "web/zipwrite.hpp"

namespace talmir::wsgitest {
namespace {

// What a document's text takes while it is split: 4 bytes a code point, as its lines are counted.
std::uint64_t text_weight(const std::u32string& text) { return 4 * static_cast<std::uint64_t>(text.size()); }

// The job's watch, which also charges what the report tells it holds to the job's share of the
// budget (waiting for room as take() does; a refusal unwinds the report).
class ChargedWatch final : public JobWatch {
 public:
  ChargedWatch(const WorkLimits& limits, std::shared_ptr<const std::atomic<bool>> abandoned,
               TextBudget::Hold& hold)
      : JobWatch(limits, std::move(abandoned)), hold_(hold), wait_(limits.text_budget_wait) {}
  void holding(std::uint64_t bytes) override { hold_.resize(bytes, wait_); }

 private:
  TextBudget::Hold& hold_;
  std::chrono::milliseconds wait_;
};

// An answer's share of the budget, kept until the answer is written (the budget with it).
class HeldAnswer final : public MemoryCharge {
 public:
  HeldAnswer(std::shared_ptr<TextBudget> budget, TextBudget::Hold hold)
      : budget_(std::move(budget)), hold_(std::move(hold)) {}
  void holds(std::uint64_t bytes) noexcept override { hold_.force(bytes); }

 private:
  std::shared_ptr<TextBudget> budget_;
  TextBudget::Hold hold_;
};

// The watch over a document's extraction: the job's checks (its time, its client, its turn) every
// few thousand elements, and what the readers hold (the text, the part being read) charged to the
// job's share as it grows. Whatever stops the extraction is thrown again once the readers have
// unwound.
class ExtractionWatch final : public ExtractWatch {
 public:
  ExtractionWatch(JobWatch& job, TextBudget::Hold& hold, std::chrono::milliseconds wait)
      : job_(job), hold_(hold), base_(hold.amount()), wait_(wait) {}

  void check() override {
    guard([&] { job_.check(); });
  }
  void holding_changed(std::int64_t bytes) override {
    held_ += bytes;
    const std::uint64_t total = base_ + static_cast<std::uint64_t>(std::max<std::int64_t>(held_, 0));
    if (bytes > 0) {
      guard([&] { hold_.resize(total, wait_); });
    } else {
      hold_.force(total);
    }
  }
  [[noreturn]] void rethrow() const { std::rethrow_exception(failure_); }

 private:
  template <class F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
      failure_ = std::current_exception();
      throw Stop();
    }
  }

  JobWatch& job_;
  TextBudget::Hold& hold_;
  const std::uint64_t base_;
  const std::chrono::milliseconds wait_;
  std::int64_t held_ = 0;
  std::exception_ptr failure_;
};

// The lines of an upload's text, charged to `hold` as they are made: what the extraction holds
// while it reads, the text and its lines together for the moment of the split, then the lines
// alone.
textdiff::Lines charged_lines(const Upload& upload, const Extractor& extract, JobWatch& job,
                              TextBudget::Hold& hold, std::chrono::milliseconds wait) {
  const std::uint64_t base = hold.amount();
  std::u32string text;
  {
    ExtractionWatch watch(job, hold, wait);
    const ExtractWatch::Scope scope(watch);
    try {
      text = text_of(upload, extract);
    } catch (const ExtractWatch::Stop&) {
      watch.rethrow();
    }
  }
  hold.resize(base + text_weight(text), wait);
  textdiff::Lines lines = list_of_lines(text);
  const std::uint64_t weight = TextBudget::weight(lines);
  hold.resize(base + text_weight(text) + weight, wait);
  std::u32string().swap(text);
  hold.resize(base + weight, wait);
  return lines;
}

// Runs a job's work under its watch: a job whose client has gone never starts, and one the watch
// stops (time, client) fails for the document with the watch's reason.
template <class F>
void watched(JobWatch& watch, const std::string& filename, F&& work) {
  watch.check_here(filename);
  try {
    work();
  } catch (const textdiff::Interrupted&) {
    if (watch.reason() == JobWatch::Reason::None) throw;
    watch.fail(filename);
  }
}

class Comparison : public std::enable_shared_from_this<Comparison> {
 public:
  Comparison(const App::Services& services, const WorkLimits& limits, App::Shared& shared, Request request,
             Reply reply)
      : counted_(shared),
        services_(services),
        limits_(limits),
        shared_(shared),
        request_(std::move(request)),
        reply_(std::move(reply)),
        ticket_(shared.budget->ticket()),
        first_hold_(shared.budget->empty(ticket_)) {}

  void start();

 private:
  // What one compared document's job ends with.
  struct Outcome {
    std::exception_ptr failure;
    std::string page;     // one compared document
    PackedMember member;  // several
    TextBudget::Hold hold;
  };

  void post(void (Comparison::*job)(std::size_t), std::size_t index);
  void extract_original(std::size_t);
  void compare(std::size_t index);
  std::deque<std::size_t> repost_parked();
  void compare_one(Outcome& out, const Upload& upload);
  void job_ended();
  void answer(Response r) noexcept;

  const App::Shared::UnderWay counted_;  // first, so that it goes last: after every hold of the budget
  const App::Services services_;
  const WorkLimits limits_;
  App::Shared& shared_;
  const Request request_;  // the file parts below view its body
  Reply reply_;
  const WorkUnderWay work_;  // the memory it frees goes back to the kernel once all is quiet

  std::optional<Upload> original_;
  std::string original_name_;  // sanitised
  std::vector<Upload> compared_;
  std::vector<std::string> names_;  // sanitised
  std::optional<std::string_view> compare_message_;
  std::shared_ptr<JobPool::Group> group_;

  const std::uint64_t ticket_;  // the request's place in the budget's order (TextBudget::ticket)
  textdiff::Lines first_;       // the original's lines
  TextBudget::Hold first_hold_;
  std::vector<Outcome> outcomes_;
  std::atomic<std::size_t> remaining_{0};
  std::mutex parking_;
  std::size_t under_way_ = 0;       // compared documents' jobs started and not ended or parked
  std::uint64_t released_ = 0;      // how often one of them has ended or parked, letting its share go
  std::deque<std::size_t> parked_;  // jobs waiting for another to end before they try again
};

void Comparison::start() {
  try {
    const FilePart* original = request_.first_file("original");
    original_.emplace(*original);
    // The checks that need no text are made now; their answer waits for the original's
    // extraction, which fails the request first when it fails.
    const auto compared = request_.all_files("compare");
    if (compared.empty()) compare_message_ = MSG_NO_COMPARE;
    for (const FilePart* f : compared) {
      compared_.emplace_back(*f);
      names_.push_back(compared_.back().name.safe());
      if (names_.back().empty()) compare_message_ = MSG_NO_COMPARE;
    }
    if (!original_->name.allowed()) return answer(text_answer(compare_message_.value_or(MSG_BAD_FORMAT)));
    original_name_ = original_->name.safe();
    group_ = shared_.pool.group(MAX_JOB_WORKERS);
    post(&Comparison::extract_original, 0);
  } catch (...) {
    answer(failure_answer(std::current_exception()));  // no memory for the request's start
  }
}

void Comparison::post(void (Comparison::*job)(std::size_t), std::size_t index) {
  shared_.pool.post(group_, [self = shared_from_this(), job, index] { (self.get()->*job)(index); });
}

// The original's job: its text, split once for every compared document's job.
void Comparison::extract_original(std::size_t) {
  try {
    JobWatch watch(limits_, request_.abandoned);
    watched(watch, original_->file.filename, [&] {
      first_ = charged_lines(*original_, services_.get_text, watch, first_hold_, limits_.text_budget_wait);
    });
  } catch (...) {
    return answer(failure_answer(std::current_exception()));
  }
  if (compare_message_) return answer(text_answer(*compare_message_));
  outcomes_.resize(compared_.size());
  remaining_.store(compared_.size());
  for (std::size_t i = 0; i < compared_.size(); ++i) {
    try {
      post(&Comparison::compare, i);
    } catch (...) {
      // No memory to post it: the job ends here, failed.
      outcomes_[i].failure = std::current_exception();
      job_ended();
    }
  }
}

// A job that finds no room in the budget while another job of its request is under way lets all
// it holds go and waits, without a worker, for that one to end (its jobs being parked meanwhile,
// later ones wait with it rather than start): one request's jobs then take their turns at the
// budget instead of failing each other, and eight comparisons that each need most of it are made
// one after another. A job that finds no room on its own, with nothing let go meanwhile, gives the
// request its answer: no room.
void Comparison::compare(std::size_t index) {
  std::uint64_t released_before = 0;
  {
    std::lock_guard lock(parking_);
    if (!parked_.empty() && under_way_ > 0) {
      parked_.push_back(index);
      return;
    }
    ++under_way_;
    released_before = released_;
  }
  // Once the job has parked or ended, its outcome is another thread's: the job keeps only the
  // most it held, for giving back what it let go to the kernel at its end when that was much (see
  // give_back_free_memory).
  std::uint64_t most = 0;
  struct GiveBack {
    const std::uint64_t& most;
    ~GiveBack() {
      if (most >= GIVE_BACK_AFTER_HOLDING) give_back_free_memory();
    }
  } give_back{most};
  Outcome& out = outcomes_[index];
  out.hold = shared_.budget->empty(ticket_);
  try {
    compare_one(out, compared_[index]);
    most = out.hold.most();
  } catch (const BudgetExhausted&) {
    most = out.hold.most();
    out = Outcome();
    bool parked = false;
    std::deque<std::size_t> unposted;
    {
      std::lock_guard lock(parking_);
      if (under_way_ > 1 || released_ != released_before) {
        --under_way_;
        ++released_;
        parked_.push_back(index);
        parked = true;
        // The others let go while this one waited, and none is under way to hand on: try again now.
        if (under_way_ == 0) unposted = repost_parked();
      } else {
        out.failure = std::current_exception();
      }
    }
    if (parked) {
      for (std::size_t n = unposted.size(); n > 0; --n) job_ended();
      return;
    }
  } catch (...) {
    most = out.hold.most();
    out = Outcome();
    out.failure = std::current_exception();
  }
  // The next parked job tries again now; once one has failed, the parked ones end with its failure
  // (the request's answer is no report then), untried.
  std::deque<std::size_t> untried;
  {
    std::lock_guard lock(parking_);
    --under_way_;
    ++released_;
    if (out.failure) {
      untried.swap(parked_);
    } else {
      untried = repost_parked();
    }
  }
  for (const std::size_t i : untried) {
    if (!outcomes_[i].failure) outcomes_[i].failure = out.failure;
    job_ended();
  }
  job_ended();
}

// Posts the first parked job again (parking_ held). When it cannot be posted (no memory), no job
// is left to hand the others on: every parked job ends, failed, and is returned to be ended.
std::deque<std::size_t> Comparison::repost_parked() {
  std::deque<std::size_t> failed;
  if (parked_.empty()) return failed;
  try {
    post(&Comparison::compare, parked_.front());
    parked_.pop_front();
  } catch (...) {
    failed.swap(parked_);
    for (const std::size_t i : failed) outcomes_[i].failure = std::current_exception();
  }
  return failed;
}

// The report reworks both lists in place rather than copying them once more: it is given the
// document's lines and either the original's lines themselves (the only job) or a copy of them,
// made once the document's own text has been let go.
void Comparison::compare_one(Outcome& out, const Upload& upload) {
  const std::string& filename = upload.file.filename;
  const bool single = compared_.size() == 1;
  const auto wait = limits_.text_budget_wait;
  ChargedWatch watch(limits_, request_.abandoned, out.hold);
  watched(watch, filename, [&] {
    // The engine's long loops on this thread check the watch.
    textdiff::Interrupt::Scope scope(watch);
    textdiff::Lines lines = charged_lines(upload, services_.get_text, watch, out.hold, wait);
    // Every line is a row of the report: a document too long for one is refused before any
    // work (the engine checks the rows it makes as well).
    watch.check_rows(std::max(first_.size(), lines.size()), filename);
    textdiff::Lines from;
    if (single) {
      // The original's lines and their share pass to this job.
      out.hold.force(out.hold.amount() + first_hold_.amount());
      first_hold_.release();
      from = std::move(first_);
    } else {
      // A copy weighs what the original's share holds: its lines alone.
      out.hold.resize(out.hold.amount() + first_hold_.amount(), wait);
      from = first_;
    }
    out.page = services_.make_report(std::move(from), std::move(lines));
  });
  out.hold.force(out.page.capacity());
  if (single) return;
  // Several reports are packed for the archive here, each in its own job: the page and the
  // packer's output are held together for a moment (the output's bound is about the page's size).
  out.hold.force(2 * static_cast<std::uint64_t>(out.page.capacity()));
  out.member = pack_member(out.page, limits_.zip_level);
  std::string().swap(out.page);
  out.hold.force(out.member.deflated.capacity());
}

// The last job to end makes the answer. One message per request: the first document that failed,
// in upload order, decides it.
void Comparison::job_ended() {
  if (remaining_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  first_hold_.release();
  textdiff::Lines().swap(first_);
  for (Outcome& o : outcomes_)
    if (o.failure) return answer(failure_answer(o.failure));
  try {
    if (outcomes_.size() == 1) {
      Response r = report_answer(std::move(outcomes_[0].page));
      r.charge = std::make_shared<HeldAnswer>(shared_.budget, std::move(outcomes_[0].hold));
      return answer(std::move(r));
    }
    std::vector<PackedMember> members;
    std::uint64_t packed = 0;
    TextBudget::Hold hold = shared_.budget->empty(ticket_);
    for (Outcome& o : outcomes_) {
      packed += o.member.deflated.capacity();
      members.push_back(std::move(o.member));
    }
    // The members and the archive are held together while it is written, then the archive alone.
    hold.force(2 * packed);
    for (Outcome& o : outcomes_) o.hold.release();
    Response r = archive_answer(original_name_, names_, members);
    hold.force(r.body.capacity());
    r.charge = std::make_shared<HeldAnswer>(shared_.budget, std::move(hold));
    answer(std::move(r));
  } catch (...) {
    answer(failure_answer(std::current_exception()));
  }
}

void Comparison::answer(Response r) noexcept {
  try {
    Reply reply = std::exchange(reply_, nullptr);
    if (reply) reply(std::move(r));
  } catch (...) {
  }
}

}  // namespace

App::Shared::UnderWay::UnderWay(Shared& s) : shared_(s) {
  std::lock_guard lock(shared_.mutex_);
  ++shared_.under_way_;
}

App::Shared::UnderWay::~UnderWay() {
  std::lock_guard lock(shared_.mutex_);
  if (--shared_.under_way_ == 0) shared_.idle_.notify_all();
}

void App::Shared::wait_until_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return under_way_ == 0; });
}

void start_comparison(const App::Services& services, const WorkLimits& limits, App::Shared& shared,
                      Request request, Reply reply) {
  std::make_shared<Comparison>(services, limits, shared, std::move(request), std::move(reply))->start();
}

}  // namespace talmir::wsgitest
