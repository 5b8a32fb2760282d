#pragma once
// One POST's comparison, from the original's extraction to the answer, as jobs on the pool that
// every request shares. The request's thread only reads the form's names and posts the first job:
// the original's extraction, which then posts one job per compared document; the last job to end
// makes the answer (one report, or the archive) and hands it on. No thread ever waits for a job.
//
// What each job holds is charged to the text budget as it grows: the document's text and then its
// lines, the report as the engine tells its size (textdiff::Interrupt::holding), the packed
// member, and the answer with its compressed copy until the answer is written. A job that finds
// no room within the budget's wait while another job of its request is under way lets go what it
// holds and tries again once that one has ended; one that finds none on its own ends the request
// with the busy answer.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "web/app.hpp"
#include "web/detail/jobpool.hpp"
#include "web/detail/textbudget.hpp"
#include "web/request.hpp"
#include "web/worklimits.hpp"

namespace talmir::wsgitest {

// What every request of an application shares: the text budget and the comparison workers, and
// the count of comparisons under way, which the application waits for before it goes: the last
// job of a comparison may still be letting its memory go after the answer is out.
struct App::Shared {
  // Shared with the answers, which keep their share of it until they are written, and may be
  // written after the application has gone.
  std::shared_ptr<TextBudget> budget = std::make_shared<TextBudget>(WorkLimits{}.text_budget);
  JobPool pool{4};

  // A comparison under way, for as long as this lives.
  class UnderWay {
   public:
    explicit UnderWay(Shared& s);
    ~UnderWay();
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

   private:
    Shared& shared_;
  };
  // Returns once no comparison is under way.
  void wait_until_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t under_way_ = 0;
};

// Starts the comparison a POST asks for (its original part has a file name) and answers through
// `reply` once it is done, or at once when the checks that need no text decide. The application
// outlives it (App::~App waits for it).
void start_comparison(const App::Services& services, const WorkLimits& limits, App::Shared& shared,
                      Request request, Reply reply);

}  // namespace talmir::wsgitest
