#pragma once
// The comparison web service: the application object with its one route "/", the upload checks,
// one extraction-and-report job per compared document, and the single-report or ZIP answer.
//
// The types here are independent of the HTTP server, so the whole service can be driven in
// process: build a Request, call App::handle, look at the Response. serve.hpp puts it on a socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/differ.hpp"
#include "extract/document.hpp"
#include "web/worklimits.hpp"

namespace talmir::wsgitest {

// One file part of a multipart form: the field it came in, the client's file name exactly as
// sent (UTF-8 bytes; empty for a part sent without a chosen file) and the file's bytes.
struct FilePart {
  std::string name;
  std::string filename;
  std::string content;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";          // below the mount point (script_name)
  std::string script_name;         // the URL prefix the service is mounted at ("" = root)
  std::string url_scheme = "http"; // the scheme the server reports to the application
  std::vector<FilePart> files;     // every file part, in arrival order
  // Set by the server once the client has gone (closed or reset its connection), so the work
  // done for it can stop early; null when nobody will ever set it.
  std::shared_ptr<const std::atomic<bool>> abandoned;

  bool has_file(std::string_view field) const;
  const FilePart* first_file(std::string_view field) const;
  std::vector<const FilePart*> all_files(std::string_view field) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;

  // The value of a header (case-insensitive name), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Media type of every text answer.
inline constexpr std::string_view TEXT_HTML = "text/html; charset=utf-8";
// The methods the route "/" answers; HEAD and OPTIONS are the application layer's own.
inline constexpr std::string_view ALLOWED_METHODS = "GET, HEAD, OPTIONS, POST";

// The answers to user errors: status 200, the bare text as body.
inline constexpr std::string_view MSG_NO_ORIGINAL = "Оригинальный файл не выбран";
inline constexpr std::string_view MSG_NO_COMPARE = "Ни одного файла для сравнения не выбрано";
// An original whose extension is not accepted (the upload page's own wording).
inline constexpr std::string_view MSG_BAD_FORMAT =
    "Формат файла не поддерживается! Допустимые форматы: .doc,.docx,.odt";

// An upload whose text cannot be had: MSG_UNREADABLE, the file's name as sent in «» (escaped for
// HTML), ": " and one of the reasons below (the damaged one ends in the file's extension).
inline constexpr std::string_view MSG_UNREADABLE = "Не удалось прочитать файл ";
inline constexpr std::string_view MSG_EMPTY_FILE = "он пуст";
inline constexpr std::string_view MSG_UNSUPPORTED_FILE =
    "формат файла не поддерживается, допустимые форматы: .doc, .docx, .odt";
inline constexpr std::string_view MSG_DAMAGED_FILE = "он повреждён или не является документом ";
inline constexpr std::string_view MSG_ENCRYPTED_FILE = "он зашифрован (защищён паролем)";
inline constexpr std::string_view MSG_OLD_WORD_FILE =
    "это документ Word 6.0/95, такой старый формат не поддерживается; сохраните его как документ Word 97–2003 или .docx";
inline constexpr std::string_view MSG_TOO_LARGE_FILE = "он слишком большой или слишком глубоко вложенный";

// A failure the user caused and can mend (an unreadable document, a comparison past a limit): the
// request is answered like the other user errors, status 200 with what() as the bare text, which
// is therefore always a Russian message fit for the page (HTML-escaped where it quotes the user).
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// At most this many jobs of one request are queued or running at the same time; the rest wait
// their turn. How many run at once across all requests is App::job_workers().
inline constexpr std::size_t MAX_JOB_WORKERS = 100;

// The extensions accepted for an original (lower case, without the dot).
inline constexpr std::string_view ALLOWED_EXTENSIONS[] = {"doc", "odt", "docx"};

// The upload page, served for every GET of "/".
extern const std::string_view UPLOAD_PAGE;

// The 404, 405 and 500 answers of the application layer (markup without diagnostic detail).
Response not_found();
Response method_not_allowed();
Response internal_error();
// A standard page for any other error status the HTTP server produces itself (400, 413, ...).
std::string error_page(int status);
std::string_view reason_phrase(int status);

// True when the name has a "." and the text after its last "." in lower case is accepted.
bool allowed_file(std::u32string_view filename);
bool allowed_file(std::string_view filename_utf8);

// A flat, safe file name: NFKD (й, Й, ё and Ё recomposed), path separators and white space to "_", only Latin and Cyrillic
// letters, digits, "_", "." and "-" kept, no dots or underscores at the ends, and a "_" in front
// of a reserved device name. May be empty.
std::u32string secure_filename(std::u32string_view filename);
std::string secure_filename(std::string_view filename_utf8);

// The longest member name of the ZIP answer, in bytes of UTF-8: what common file systems take.
inline constexpr std::size_t MAX_MEMBER_NAME_BYTES = 255;

// The ZIP member name of one report: "<original> vs <compared>.html" of two sanitised names, each
// cut at a character boundary so that the whole takes at most MAX_MEMBER_NAME_BYTES; the room is
// shared as member_name in filename.cpp describes.
std::string member_name(std::string_view original, std::string_view compared);

// The text after the last "." of a file name in lower case (Unicode mapping); nullopt without ".".
using document::extension_of;

// The Document text of an upload, the extractor chosen by the extension of its file name; nullopt
// when there is no text (an extension other than the three, an .odt that is no ZIP archive, a .doc
// without its streams). Throws when the name has no "." or the extractor fails (EncryptedError
// also for an .odt saved with a password).
std::optional<std::u32string> get_text(const FilePart& file);

// The text of an upload by `extract` (get_text or a substitute). Throws UserError with the reason
// when there is none: the extractor failed with an ExtractError (of whatever kind) or gave no
// text. Any other failure passes through unchanged.
std::u32string text_of(const FilePart& file,
                       const std::function<std::optional<std::u32string>(const FilePart&)>& extract);

// The Report page (UTF-8) for the original's text against one compared document.
std::string extractionJob(const FilePart& file, const std::u32string& firstdocumenttext);

// One member's data packed for the archive: its raw DEFLATE stream, with the CRC-32 and the size
// of what it unpacks to. Made apart from the archive, so that the reports of one answer are packed
// side by side, each in its own job.
struct PackedMember {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};
// `level` as zlib takes it (1 fastest ... 9 smallest, -1 its default, which is 6).
PackedMember pack_member(std::string_view data, int level);

// Builds a ZIP archive in memory: one DEFLATE member per entry, in the given order, names stored
// as given (UTF-8 flag set for a name that is not pure ASCII). Duplicate names are kept.
class ZipWriter {
 public:
  void add(std::string_view name, std::string_view data);  // packed here at zlib's default level
  void add(std::string_view name, const PackedMember& member);
  // Writes the central directory and hands the archive over; the writer is empty afterwards.
  std::string finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc, csize, usize, offset;
    std::uint16_t flags, time, date;
  };
  static void put_common(std::string& out, const Entry& e);
  std::string out_;
  std::vector<Entry> entries_;
};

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

  // How many comparison jobs may run at once across all requests; the server sets it from its
  // worker count before it serves.
  void set_job_workers(std::size_t count);
  std::size_t job_workers() const;

  // The bounds on the work of the requests; set before serving.
  void set_work_limits(const WorkLimits& limits);
  const WorkLimits& work_limits() const { return limits_; }

 private:
  struct Shared;  // the job workers and the text budget, shared by every request
  struct JobOutcome;
  void job(const FilePart& file, textdiff::Lines& first, bool take, const Request& request, bool pack,
           JobOutcome& out) const;
  Services services_;
  WorkLimits limits_;
  std::shared_ptr<Shared> shared_;
};

// The application object, made once when the program starts.
App& app();

}  // namespace talmir::wsgitest
