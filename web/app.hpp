#pragma once
// The comparison web service's application object: its one route "/", the upload checks, one
// extraction-and-report job per compared document, and the single-report or ZIP answer.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "compare/linelist.hpp"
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
    std::function<std::optional<std::u32string>(const FilePart&)> get_text;
    std::function<std::string(textdiff::Lines&& fromlines, textdiff::Lines&& tolines)> make_report;
  };

  App();  // the real extractors and report
  explicit App(Services services);

  // Routes the request; never throws. A failure inside the handler becomes the 500 page.
  Response handle(const Request& request) const noexcept;

  // The handler of "/" for GET and POST. An unreadable document throws UserError (the first one in
  // upload order, the original first); anything else that fails throws as it failed.
  Response upload_file(const Request& request) const;

  // How many comparison jobs may run at once across all requests; the program sets it to the
  // server's worker count before it serves.
  void set_job_workers(std::size_t count);

  // The bounds on the work of the requests; set before serving.
  void set_work_limits(const WorkLimits& limits);

 private:
  struct Shared;  // the job workers and the text budget, shared by every request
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
