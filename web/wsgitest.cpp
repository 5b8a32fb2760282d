#include "web/wsgitest.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <variant>

#include "compare/htmldiff.hpp"
#include "extract/docext.hpp"
#include "extract/docxext.hpp"
#include "extract/errors.hpp"
#include "extract/odtext.hpp"
#include "extract/xmltree.hpp"
#include "extract/zipread.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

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
    case 411: return "Length Required";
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

// What the server's own pages tell the user; never what went wrong inside.
std::string_view title(int status) {
  switch (status) {
    case 400: return "Неверный запрос";
    case 404: return "Страница не найдена";
    case 405: return "Метод не поддерживается";
    case 408: return "Время ожидания запроса истекло";
    case 411: return "Не указана длина запроса";
    case 413: return "Слишком большой запрос";
    case 414: return "Слишком длинный адрес";
    case 431: return "Слишком большие заголовки запроса";
    case 500: return "Внутренняя ошибка сервера";
    case 503: return "Сервис временно недоступен";
    default: return status >= 500 ? "Ошибка сервера" : "Ошибка запроса";
  }
}

std::string_view explanation(int status) {
  switch (status) {
    case 400: return "Сервер не смог разобрать запрос.";
    case 404: return "По этому адресу ничего нет.";
    case 405: return "Этот адрес не принимает запросы такого вида.";
    case 408: return "Запрос не пришёл вовремя.";
    case 411: return "Запрос пришёл без указания своей длины.";
    case 413: return "Запрос больше, чем принимает сервер. Отправьте файлы поменьше или по одному.";
    case 414: return "Адрес запроса длиннее, чем принимает сервер.";
    case 431: return "Заголовки запроса больше, чем принимает сервер.";
    case 500: return "Сервер не смог выполнить запрос.";
    case 503: return "Сервер сейчас перегружен. Повторите запрос немного позже.";
    default: return "На запрос не удалось ответить.";
  }
}

}  // namespace

// In Russian, like the rest of the service, with the way back to the upload page.
std::string error_page(int status) {
  const std::string code = std::to_string(status);
  const std::string heading(title(status));
  std::string page = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += code + " " + heading + "</title>\n</head>\n<body>\n<h1>" + heading + "</h1>\n<p>";
  page += explanation(status);
  page += "</p>\n<p><a href=\"/\">Вернуться на главную страницу</a></p>\n</body>\n</html>\n";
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

namespace {

// An OpenDocument package saved with a password keeps its parts encrypted, which its manifest
// records for each of them; the reader meets them only as XML that is not well-formed.
bool odf_is_encrypted(std::string_view package) {
  try {
    const zipread::Archive archive(package);
    const xmltree::Tree manifest = xmltree::Tree::parse(archive.read("META-INF/manifest.xml"));
    return manifest.find_descendant(manifest.root(),
                                    "{urn:oasis:names:tc:opendocument:xmlns:manifest:1.0}encryption-data") !=
           xmltree::npos;
  } catch (const ExtractError&) {
    return false;
  }
}

}  // namespace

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
    try {
      return reader.getContents();
    } catch (const LimitError&) {
      throw;
    } catch (const ExtractError&) {
      if (odf_is_encrypted(bytes)) throw EncryptedError("the document is encrypted");
      throw;
    }
  }
  return std::nullopt;
}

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

// The outcome of one job: its Report page, or the error it ended with.
using JobResult = std::variant<std::string, std::exception_ptr>;

// Runs fn(0..count-1) on at most max_workers threads, taking jobs in order (first in, first out),
// and returns once every job has ended. A job's failure is kept as its result and does not stop
// the others.
template <class Fn>
std::vector<JobResult> run_jobs(std::size_t count, std::size_t max_workers, Fn fn) {
  std::vector<JobResult> results(count);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        results[i] = fn(i);
      } catch (...) {
        results[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  const std::size_t n = std::min(count, max_workers);
  threads.reserve(n);
  std::exception_ptr spawn_error;
  try {
    for (std::size_t t = 0; t < n; ++t) threads.emplace_back(worker);
  } catch (...) {
    spawn_error = std::current_exception();  // the threads already running take every job
  }
  if (threads.empty() && count > 0) worker();
  for (auto& t : threads) t.join();
  (void)spawn_error;  // every job has run all the same; the answer does not depend on it
  return results;
}

std::string take(JobResult& r) {
  if (auto* e = std::get_if<std::exception_ptr>(&r)) std::rethrow_exception(*e);
  return std::move(std::get<std::string>(r));
}

// The first job that failed, in upload order; nullptr when every job gave its page.
const std::exception_ptr* first_failure(const std::vector<JobResult>& results) {
  for (const auto& r : results)
    if (const auto* e = std::get_if<std::exception_ptr>(&r)) return e;
  return nullptr;
}

Response text_answer(std::string_view body) {
  Response r;
  r.body = std::string(body);
  return r;
}

}  // namespace

namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Why the text of an upload could not be had, in the user's words: the file named as it was sent
// (valid UTF-8, escaped for the page) and what the user can do something about.
std::string unreadable(const FilePart& file, const std::exception_ptr& failure) {
  const std::u32string name = utf8_decode(file.filename);
  std::string reason;
  const auto ext = extension_of(name);
  if (file.content.empty()) {
    reason = MSG_EMPTY_FILE;
  } else if (!ext || !allowed_file(std::u32string_view(name))) {
    reason = MSG_UNSUPPORTED_FILE;
  } else {
    reason = std::string(MSG_DAMAGED_FILE) + "." + utf8_encode(*ext);
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const EncryptedError&) {
      reason = MSG_ENCRYPTED_FILE;
    } catch (const OldFormatError&) {
      reason = MSG_OLD_WORD_FILE;
    } catch (const LimitError&) {
      reason = MSG_TOO_LARGE_FILE;
    } catch (const ExtractError&) {
    }
  }
  return std::string(MSG_UNREADABLE) + "«" + html_escape(utf8_encode(name)) + "»: " + reason;
}

}  // namespace

std::u32string text_of(const FilePart& file,
                       const std::function<std::optional<std::u32string>(const FilePart&)>& extract) {
  std::optional<std::u32string> text;
  try {
    text = extract(file);
  } catch (const ExtractError&) {
    throw UserError(unreadable(file, std::current_exception()));
  }
  if (!text) throw UserError(unreadable(file, nullptr));
  return std::move(*text);
}

std::string extractionJob(const FilePart& file, const std::u32string& firstdocumenttext) {
  textdiff::Lines to = lines_of(get_text(file));
  return real_report(list_of_lines(firstdocumenttext), std::move(to));
}

// ---- the application object -----------------------------------------------------------------

App::App() : App(Services{get_text, real_report}) {}

App::App(Services services) : services_(std::move(services)) {}

// The report reworks both lists in place rather than copying them once more: it is given the
// document's lines and either the original's lines themselves (`take`, when this is the only
// job) or a copy of them, made once the document's own text has been let go.
std::string App::job(const FilePart& file, textdiff::Lines& first, bool take) const {
  textdiff::Lines lines = lines_of(text_of(file, services_.get_text));
  return services_.make_report(take ? std::move(first) : textdiff::Lines(first), std::move(lines));
}

void App::set_job_workers(std::size_t count) { job_workers_ = std::max<std::size_t>(1, count); }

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
  const bool single = filescompare.size() == 1;
  auto data = run_jobs(filescompare.size(), MAX_JOB_WORKERS,
                       [&](std::size_t i) { return job(*filescompare[i], first, single); });
  // One message per request: the first document that failed decides the answer. A user error
  // becomes its message; anything else ends the request with the 500 page.
  if (const std::exception_ptr* failure = first_failure(data)) {
    try {
      std::rethrow_exception(*failure);
    } catch (const UserError& e) {
      return text_answer(e.what());
    }
  }

  if (filenames.size() == 1) {
    Response r = text_answer(take(data[0]));
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  }

  ZipWriter z;
  for (std::size_t i = 0; i < filenames.size(); ++i) {
    const std::string report = take(data[i]);
    z.add(member_name(*filename, filenames[i]), report);
    data[i] = std::string();  // the member holds it now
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
  static App instance;
  return instance;
}

}  // namespace talmir::wsgitest
