#pragma once
// The comparison web service's application object: its one route "/", the upload checks, one
// extraction-and-report job per compared document, and the single-report or ZIP answer.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "compare/linelist.hpp"
#include "web/extraction.hpp"
#include "web/request.hpp"
#include "web/worklimits.hpp"

namespace talmir::wsgitest {

// At most this many jobs of one request are under way (started and not ended) at the same time;
// the rest wait their turn. How many run at once across all requests is set by App::set_job_workers.
inline constexpr std::size_t MAX_JOB_WORKERS = 100;

class App {
 public:
  // What a request needs from the extractors and the report; tests may substitute either. The
  // report is given the two lists to keep: it may rework their lines in place instead of copying.
  struct Services {
    Extractor get_text;
    std::function<std::string(textdiff::Lines&& fromlines, textdiff::Lines&& tolines)> make_report;
  };

  App();  // the real extractors and report
  explicit App(Services services);
  ~App();

  // Routes the request and answers it through `reply`, once: at once for the page, a message or
  // a refusal, later from a job for a comparison (the calling thread only starts it). Never
  // throws; a failure is answered as failure_answer says (the 500 page for what is no user's).
  void handle(Request request, Reply reply) const noexcept;
  // The same, waiting here for the answer (for tools and tests).
  Response handle(const Request& request) const noexcept;

  // How many comparison jobs may run at once across all requests; the program sets it to the
  // server's worker count before it serves.
  void set_job_workers(std::size_t count);

  // The bounds on the work of the requests; set before serving.
  void set_work_limits(const WorkLimits& limits);

  struct Shared;  // the job workers and the text budget, shared by every request
  // For the tests and benchmarks that look inside (web/detail/comparison.hpp defines it).
  Shared& shared() const { return *shared_; }

 private:
  void upload_file(Request request, Reply reply) const;

  Services services_;
  WorkLimits limits_;
  std::shared_ptr<Shared> shared_;
};

// The application object, made once when the program starts.
App& app();

// The Report page (UTF-8) one job makes for the original's text against one compared document,
// with the real extractors and report and no limits.
std::string extractionJob(const FilePart& file, const std::u32string& firstdocumenttext);

}  // namespace talmir::wsgitest
