#include "web/app.hpp"

#include <future>

#include "compare/htmldiff.hpp"
#include "extract/errors.hpp"
#include "text/lines.hpp"
#include "web/detail/answers.hpp"
#include "web/detail/comparison.hpp"
#include "web/messages.hpp"
#include "web/pages.hpp"

namespace talmir::wsgitest {

namespace {

std::string real_report(textdiff::Lines&& fromlines, textdiff::Lines&& tolines) {
  return textdiff::HtmlDiff().make_file_utf8(std::move(fromlines), std::move(tolines));
}

}  // namespace

std::string extractionJob(const FilePart& file, const std::u32string& firstdocumenttext) {
  std::optional<std::u32string> text = get_text(file);
  if (!text) throw ExtractError("no text");
  textdiff::Lines to = list_of_lines(*text);
  std::u32string().swap(*text);
  return real_report(list_of_lines(firstdocumenttext), std::move(to));
}

App::App() : App(Services{[](const Upload& u) { return get_text(u); }, real_report}) {}

App::App(Services services) : services_(std::move(services)), shared_(std::make_shared<Shared>()) {}

App::~App() { shared_->wait_until_idle(); }

void App::set_job_workers(std::size_t count) { shared_->pool.set_workers(count); }

void App::set_work_limits(const WorkLimits& limits) {
  limits_ = limits;
  shared_->budget->set_capacity(limits.text_budget);
  shared_->pool.set_quantum(limits.turn_quantum);
}

// The handler of "/" for POST. The original is extracted before anything of the compared
// documents is looked at, so a broken original fails the request even when nothing was given to
// compare it with; that and the rest happen in the comparison's jobs.
void App::upload_file(Request request, Reply reply) const {
  const FilePart* fileoriginal = request.first_file("original");
  if (!fileoriginal || fileoriginal->filename.empty()) return reply(text_answer(MSG_NO_ORIGINAL));
  start_comparison(services_, limits_, *shared_, std::move(request), std::move(reply));
}

void App::handle(Request request, Reply reply) const noexcept {
  try {
    if (request.path != "/") return reply(not_found());
    const std::string& m = request.method;
    if (m == "POST") return upload_file(std::move(request), std::move(reply));
    if (m == "GET") return reply(text_answer(UPLOAD_PAGE));
    // This project's server turns HEAD into GET before it gets here (so the length it states is
    // that of the compressed GET); the application still answers HEAD itself, as an application
    // must for any other server that hands it over.
    if (m == "HEAD") {
      Response r = text_answer(UPLOAD_PAGE);
      r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
      r.body.clear();
      return reply(std::move(r));
    }
    if (m == "OPTIONS") {
      Response r;
      r.headers.emplace_back("Allow", std::string(ALLOWED_METHODS));
      return reply(std::move(r));
    }
    return reply(method_not_allowed());
  } catch (...) {
    // Failed before the reply went anywhere (it is moved on only as the last step).
    if (reply) reply(failure_answer(std::current_exception()));
  }
}

Response App::handle(const Request& request) const noexcept {
  try {
    std::promise<Response> answered;
    auto answer = answered.get_future();
    handle(request, [&answered](Response r) { answered.set_value(std::move(r)); });
    return answer.get();
  } catch (...) {
    return failure_answer(std::current_exception());
  }
}

App& app() {
  // Never destroyed: the process may end while a job still runs, and must not wait for it.
  static App* const instance = new App;
  return *instance;
}

}  // namespace talmir::wsgitest
