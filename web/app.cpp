#include "web/app.hpp"

#include <algorithm>
#include <ctime>
#include <exception>
#include <variant>

#include "compare/htmldiff.hpp"
#include "extract/errors.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/allocator.hpp"
#include "web/detail/jobpool.hpp"
#include "web/detail/jobwatch.hpp"
#include "web/detail/textbudget.hpp"
#include "web/extraction.hpp"
#include "web/filename.hpp"
#include "web/messages.hpp"
#include "web/pages.hpp"
#include "web/zipwrite.hpp"

namespace talmir::wsgitest {

namespace {

std::string real_report(textdiff::Lines&& fromlines, textdiff::Lines&& tolines) {
  return textdiff::HtmlDiff().make_file_utf8(std::move(fromlines), std::move(tolines));
}

// The lines of a document's text. The text itself is let go as soon as it is split, so that a
// comparison never holds a document more than twice: text and lines while splitting, then lines.
textdiff::Lines lines_of(std::u32string text) { return list_of_lines(text); }

textdiff::Lines lines_of(std::optional<std::u32string>&& text) {
  if (!text) throw ExtractError("no text");
  return lines_of(std::move(*text));
}

Response text_answer(std::string_view body) {
  Response r;
  r.body = std::string(body);
  return r;
}

// No room for the request's text, or its client has gone (then nobody reads it).
Response busy() {
  Response r;
  r.status = 503;
  r.body = std::string(MSG_SERVER_BUSY);
  r.headers.emplace_back("Retry-After", "60");
  return r;
}

}  // namespace

std::string extractionJob(const FilePart& file, const std::u32string& firstdocumenttext) {
  textdiff::Lines to = lines_of(get_text(file));
  return real_report(list_of_lines(firstdocumenttext), std::move(to));
}

struct App::Shared {
  JobPool pool{4};
  TextBudget budget{WorkLimits{}.text_budget};
};

App::App() : App(Services{get_text, real_report}) {}

App::App(Services services) : services_(std::move(services)), shared_(std::make_shared<Shared>()) {}

namespace {

// What one job ends with: its Report page (one compared document), its packed page (several), or
// the error it failed with.
using JobOutcome = std::variant<std::string, PackedMember, std::exception_ptr>;

// What the jobs of one request share: the services and limits of the application, the text
// budget, the original's lines and the request.
struct Jobs {
  const App::Services& services;
  const WorkLimits& limits;
  TextBudget& budget;
  const Request& request;
  textdiff::Lines& first;
  bool take;  // the only job: it reworks the original's lines themselves
  bool pack;  // several jobs: each packs its report for the archive

  // The report reworks both lists in place rather than copying them once more: it is given the
  // document's lines and either the original's lines themselves (`take`) or a copy of them, made
  // once the document's own text has been let go.
  JobOutcome run(const FilePart& file) const {
    try {
      JobWatch watch(limits, request.abandoned);
      watch.check_here(file.filename);  // a job of a request whose client has gone never starts
      std::string page;
      {
        // The engine's long loops on this thread check the watch.
        textdiff::Interrupt::Scope scope(watch);
        try {
          textdiff::Lines lines = lines_of(text_of(file, services.get_text));
          // Every line is a row of the report: a document too long for one is refused before any
          // work (the engine checks the rows it makes as well).
          watch.check_rows(std::max(first.size(), lines.size()), file.filename);
          const TextBudget::Hold hold = budget.take(
              TextBudget::weight(lines) + (take ? 0 : TextBudget::weight(first)), limits.text_budget_wait);
          page = services.make_report(take ? std::move(first) : textdiff::Lines(first), std::move(lines));
        } catch (const textdiff::Interrupted&) {
          if (watch.reason() == JobWatch::Reason::None) throw;
          watch.fail(file.filename);
        }
      }
      if (pack) return pack_member(page, limits.zip_level);
      return page;
    } catch (...) {
      return std::current_exception();
    }
  }
};

// The members' time in the archive: now, on the local clock, as archivers show it.
std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

}  // namespace

void App::set_job_workers(std::size_t count) { shared_->pool.set_workers(count); }

void App::set_work_limits(const WorkLimits& limits) {
  limits_ = limits;
  shared_->budget.set_capacity(limits.text_budget);
  shared_->pool.set_quantum(limits.turn_quantum);
}

Response App::upload_file(const Request& request) const {
  if (request.method != "POST") return text_answer(UPLOAD_PAGE);

  const FilePart* fileoriginal = request.first_file("original");
  if (!fileoriginal || fileoriginal->filename.empty()) return text_answer(MSG_NO_ORIGINAL);

  // The original is extracted before anything of the compared documents is looked at, so a
  // broken original fails the request even when nothing was given to compare it with.
  std::optional<std::string> filename;
  std::optional<std::u32string> firstdocumenttext;
  if (allowed_file(std::string_view(fileoriginal->filename))) {
    filename = secure_filename(std::string_view(fileoriginal->filename));
    firstdocumenttext = text_of(*fileoriginal, services_.get_text);
  }

  const auto filescompare = request.all_files("compare");
  if (filescompare.empty()) return text_answer(MSG_NO_COMPARE);
  std::vector<std::string> filenames;
  filenames.reserve(filescompare.size());
  for (const FilePart* f : filescompare) {
    filenames.push_back(secure_filename(std::string_view(f->filename)));
    if (filenames.back().empty()) return text_answer(MSG_NO_COMPARE);
  }

  if (!firstdocumenttext) return text_answer(MSG_BAD_FORMAT);

  // Splitting the original once serves every job; a single job takes the lines themselves.
  textdiff::Lines first = lines_of(std::move(firstdocumenttext));
  TextBudget::Hold original;
  try {
    original = shared_->budget.take(TextBudget::weight(first), limits_.text_budget_wait);
  } catch (const BudgetExhausted&) {
    return busy();
  }
  // The jobs queue for the workers shared by all requests; several reports are packed for the
  // archive inside their own jobs.
  const bool single = filescompare.size() == 1;
  const bool pack = !single;
  std::vector<JobOutcome> data(filescompare.size());
  const Jobs jobs{services_, limits_, shared_->budget, request, first, single, pack};
  shared_->pool.run(filescompare.size(), MAX_JOB_WORKERS,
                    [&](std::size_t i) { data[i] = jobs.run(*filescompare[i]); });
  original.release();
  // One message per request: the first document that failed decides the answer. A user error
  // becomes its message, no room for the text the 503 answer; anything else ends the request
  // with the 500 page.
  for (const JobOutcome& d : data) {
    const auto* failure = std::get_if<std::exception_ptr>(&d);
    if (!failure) continue;
    try {
      std::rethrow_exception(*failure);
    } catch (const UserError& e) {
      return text_answer(e.what());
    } catch (const BudgetExhausted&) {
      return busy();
    } catch (const ClientGone&) {
      return busy();
    }
  }

  if (!pack) {
    Response r;
    r.body = std::move(std::get<std::string>(data[0]));
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  }

  ZipWriter z(local_now());
  for (std::size_t i = 0; i < filenames.size(); ++i) {
    z.add(member_name(*filename, filenames[i]), std::get<PackedMember>(data[i]));
    data[i] = std::string();  // the archive holds it now
  }
  Response r;
  r.content_type = "application/zip";
  r.body = z.finish();
  r.headers.emplace_back("Content-Disposition", "attachment;filename=compared.zip");
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

Response App::handle(const Request& request) const noexcept {
  try {
    const WorkUnderWay work;  // the memory it frees goes back to the kernel once all is quiet
    if (request.path != "/") return not_found();
    const std::string& m = request.method;
    if (m == "GET" || m == "POST") return upload_file(request);
    // This project's server turns HEAD into GET before it gets here (so the length it states is
    // that of the compressed GET); the application still answers HEAD itself, as an application
    // must for any other server that hands it over.
    if (m == "HEAD") {
      Request get = request;
      get.method = "GET";
      Response r = upload_file(get);
      r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
      r.body.clear();
      return r;
    }
    if (m == "OPTIONS") {
      Response r;
      r.headers.emplace_back("Allow", std::string(ALLOWED_METHODS));
      return r;
    }
    return method_not_allowed();
  } catch (const UserError& e) {
    try {
      return text_answer(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      return internal_error();
    } catch (...) {
    }
  }
  // Not even a small page could be built (memory exhausted): answer the bare status.
  Response r;
  r.status = 500;
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

App& app() {
  // Never destroyed: the process may end while a job still runs, and must not wait for it.
  static App* const instance = new App;
  return *instance;
}

}  // namespace talmir::wsgitest
