#include "web/wsgitest.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <variant>

#include "compare/htmldiff.hpp"
#include "compare/unicode.hpp"
#include "extract/docext.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"
#include "extract/zipread.hpp"
#include "web/jobpool.hpp"
#include "web/jobwatch.hpp"
#include "web/textbudget.hpp"

namespace talmir::wsgitest {

// ---- request and response -------------------------------------------------------------------

bool Request::has_file(std::string_view field) const { return first_file(field) != nullptr; }

const FilePart* Request::first_file(std::string_view field) const {
  for (const auto& f : files)
    if (f.name == field) return &f;
  return nullptr;
}

std::vector<const FilePart*> Request::all_files(std::string_view field) const {
  std::vector<const FilePart*> out;
  for (const auto& f : files)
    if (f.name == field) out.push_back(&f);
  return out;
}

const std::string* Response::header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (auto& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
  };
  const std::string want = lower(name);
  if (want == "content-type") return &content_type;
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return &v;
  return nullptr;
}

// ---- the standard pages ---------------------------------------------------------------------

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Server Error" : "Client Error";
  }
}

namespace {

std::string_view explanation(int status) {
  switch (status) {
    case 400: return "The server could not understand the request.";
    case 404: return "There is nothing at this address.";
    case 405: return "This address does not answer the method of the request.";
    case 408: return "The request did not arrive in time.";
    case 413: return "The request is larger than the server accepts.";
    case 500: return "The server could not complete the request.";
    default: return "The request could not be answered.";
  }
}

}  // namespace

std::string error_page(int status) {
  const std::string code = std::to_string(status);
  const std::string reason(reason_phrase(status));
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += code + " " + reason + "</title>\n</head>\n<body>\n<h1>" + reason + "</h1>\n<p>";
  page += explanation(status);
  page += "</p>\n</body>\n</html>\n";
  return page;
}

namespace {

Response standard(int status) {
  Response r;
  r.status = status;
  r.body = error_page(status);
  return r;
}

}  // namespace

Response not_found() { return standard(404); }

Response method_not_allowed() {
  Response r = standard(405);
  r.headers.emplace_back("Allow", std::string(ALLOWED_METHODS));
  return r;
}

Response internal_error() { return standard(500); }

// ---- extraction and the job -----------------------------------------------------------------

std::optional<std::u32string> get_text(const FilePart& file) {
  const auto ext = extension_of(utf8_decode(file.filename));
  if (!ext) throw ExtractError("file name without extension");
  const std::string_view bytes = file.content;
  if (*ext == U"docx") return docxext::get_docx_text(bytes);
  if (*ext == U"doc") return docext::doc2text(bytes);
  if (*ext == U"odt") {
    if (!zipread::is_zipfile(bytes)) return std::nullopt;
    odtext::OdfReader reader(bytes);
    reader.showManifest();
    return reader.getContents();
  }
  return std::nullopt;
}

namespace {

std::string real_report(const textdiff::Lines& fromlines, const textdiff::Lines& tolines) {
  return textdiff::HtmlDiff().make_file_utf8(fromlines, tolines);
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
  const auto documenttext = get_text(file);
  if (!documenttext) throw ExtractError("no text");
  return real_report(list_of_lines(firstdocumenttext), list_of_lines(*documenttext));
}

// ---- the application object -----------------------------------------------------------------

struct App::Shared {
  JobPool pool{4};
  TextBudget budget{WorkLimits{}.text_budget};
};

// What one job ends with: its Report page (one compared document), its packed page (several), or
// the error it failed with.
struct App::JobOutcome {
  std::variant<std::string, PackedMember, std::exception_ptr> value;
};

App::App() : App(Services{get_text, real_report}) {}

App::App(Services services) : services_(std::move(services)), shared_(std::make_shared<Shared>()) {}

void App::job(const FilePart& file, const textdiff::Lines& first, const Request& request, bool pack,
              JobOutcome& out) const {
  try {
    JobWatch watch(limits_, request.abandoned);
    watch.check_here(file.filename);  // a job of a request whose client has gone never starts
    std::string page;
    {
      // The engine's long loops on this thread check the watch.
      textdiff::Interrupt::Scope scope(watch);
      try {
        const auto documenttext = services_.get_text(file);
        if (!documenttext) throw ExtractError("no text");
        const textdiff::Lines lines = list_of_lines(*documenttext);
        // Every line is a row of the report: a document too long for one is refused before any
        // work (the engine checks the rows it makes as well).
        watch.check_rows(std::max(first.size(), lines.size()), file.filename);
        const TextBudget::Hold hold =
            shared_->budget.take(TextBudget::weight(*documenttext, lines), limits_.text_budget_wait);
        page = services_.make_report(first, lines);
      } catch (const textdiff::Interrupted&) {
        if (watch.reason() == JobWatch::Reason::None) throw;
        watch.fail(file.filename);
      }
    }
    if (pack)
      out.value = pack_member(page, limits_.zip_level);
    else
      out.value = std::move(page);
  } catch (...) {
    out.value = std::current_exception();
  }
}

void App::set_job_workers(std::size_t count) { shared_->pool.set_workers(count); }

std::size_t App::job_workers() const { return shared_->pool.workers(); }

void App::set_work_limits(const WorkLimits& limits) {
  limits_ = limits;
  shared_->budget.set_capacity(limits.text_budget);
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
    firstdocumenttext = services_.get_text(*fileoriginal);
    if (!firstdocumenttext) throw ExtractError("no text in the original");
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

  // Splitting the original once serves every job; the jobs only read it.
  const textdiff::Lines first = list_of_lines(*firstdocumenttext);
  TextBudget::Hold original;
  try {
    original = shared_->budget.take(TextBudget::weight(*firstdocumenttext, first), limits_.text_budget_wait);
  } catch (const BudgetExhausted&) {
    return busy();
  }
  // The jobs queue for the workers shared by all requests; several reports are packed for the
  // archive inside their own jobs.
  const bool pack = filescompare.size() > 1;
  std::vector<JobOutcome> data(filescompare.size());
  shared_->pool.run(filescompare.size(), MAX_JOB_WORKERS,
                    [&](std::size_t i) { job(*filescompare[i], first, request, pack, data[i]); });
  original.release();
  // One message per request: the first document that failed decides the answer. A user error
  // becomes its message, no room for the text the 503 answer; anything else ends the request
  // with the 500 page.
  for (const JobOutcome& d : data) {
    const auto* failure = std::get_if<std::exception_ptr>(&d.value);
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
    r.body = std::move(std::get<std::string>(data[0].value));
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  }

  ZipWriter z;
  for (std::size_t i = 0; i < filenames.size(); ++i) {
    z.add(*filename + " vs " + filenames[i] + ".html", std::get<PackedMember>(data[i].value));
    data[i].value = std::string();  // the archive holds it now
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
    if (request.path != "/") return not_found();
    const std::string& m = request.method;
    if (m == "GET" || m == "POST") return upload_file(request);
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
