// The application object in process: routing, the upload checks in their order, the jobs and the
// two kinds of answer. Extraction and rendering are replaced by fakes here, so that each test shows
// exactly what the handler does with them; the real ones are driven in serve_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "extract/errors.hpp"
#include "tests/support/corpus.hpp"
#include "tests/web/test_support.hpp"
#include "text/utf8.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

using webtest::part;
using webtest::post;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fake document text is the part's content; "<none>" means no text, "<fail>" an internal
// failure, and the other marks each kind of unreadable document.
std::optional<std::u32string> fake_text(const Upload& u) {
  const FilePart& f = u.file;
  if (f.content == "<none>") return std::nullopt;
  if (f.content == "<fail>") throw std::runtime_error("broken document");
  if (f.content == "<damaged>") throw ExtractError("damaged");
  if (f.content == "<encrypted>") throw EncryptedError("encrypted");
  if (f.content == "<old>") throw OldFormatError("Word 95");
  if (f.content == "<limit>") throw LimitError("too large");
  return utf8_decode(f.content);
}

// The fake report shows the two Lists of lines it was given.
std::string fake_report(const textdiff::Lines& from, const textdiff::Lines& to) {
  std::string out = "FROM";
  for (const auto& l : from) out += "[" + utf8_encode(l) + "]";
  out += " TO";
  for (const auto& l : to) out += "[" + utf8_encode(l) + "]";
  return out;
}

App fake_app() { return App(App::Services{fake_text, fake_report}); }

std::string header(const Response& r, std::string_view name) {
  const std::string* v = r.header(name);
  return v ? *v : "<absent>";
}

TEST(AppRouting, GetAnswersTheUploadPage) {
  const Response r = fake_app().handle(Request{});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, UPLOAD_PAGE);
}

TEST(AppRouting, HeadIsGetWithoutBody) {
  Request req;
  req.method = "HEAD";
  const Response r = fake_app().handle(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(header(r, "Content-Length"), std::to_string(UPLOAD_PAGE.size()));
  EXPECT_TRUE(r.body.empty());
}

TEST(AppRouting, OptionsListsTheMethods) {
  Request req;
  req.method = "OPTIONS";
  const Response r = fake_app().handle(req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Allow"), "GET, HEAD, OPTIONS, POST");
  EXPECT_TRUE(r.body.empty());
}

TEST(AppRouting, StandardErrorPages) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* title;
  } cases[] = {
      {"PUT", "/", 405, "Метод не поддерживается"},
      {"DELETE", "/", 405, "Метод не поддерживается"},
      {"TRACE", "/", 405, "Метод не поддерживается"},
      {"GET", "/upload", 404, "Страница не найдена"},
      {"POST", "/index.html", 404, "Страница не найдена"},
      {"PUT", "/x", 404, "Страница не найдена"},
      {"GET", "", 404, "Страница не найдена"},
      {"GET", "//", 404, "Страница не найдена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request req;
    req.method = c.method;
    req.path = c.path;
    const Response r = fake_app().handle(req);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_THAT(r.body, HasSubstr(std::string("<title>") + std::to_string(c.status) + " " + c.title));
    EXPECT_EQ(header(r, "Allow"), c.status == 405 ? "GET, HEAD, OPTIONS, POST" : "<absent>");
  }
}

// The pages the server makes itself: Russian, a way back to the upload page, and nothing of the
// reason phrase (English) in the text the user reads.
TEST(AppRouting, ErrorPagesAreRussianWithAWayBack) {
  struct Case {
    int status;
    const char* heading;
  } cases[] = {
      {400, "Неверный запрос"},
      {404, "Страница не найдена"},
      {405, "Метод не поддерживается"},
      {408, "Время ожидания запроса истекло"},
      {411, "Не указана длина запроса"},
      {413, "Слишком большой запрос"},
      {414, "Слишком длинный адрес"},
      {431, "Слишком большие заголовки запроса"},
      {500, "Внутренняя ошибка сервера"},
      {503, "Сервис временно недоступен"},
      {418, "Ошибка запроса"},
      {502, "Ошибка сервера"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string page = error_page(c.status);
    EXPECT_THAT(page, HasSubstr("<html lang=\"ru\">"));
    EXPECT_THAT(page, HasSubstr("<title>" + std::to_string(c.status) + " " + c.heading + "</title>"));
    EXPECT_THAT(page, HasSubstr(std::string("<h1>") + c.heading + "</h1>"));
    EXPECT_THAT(page, HasSubstr("<a href=\"/\">Вернуться на главную страницу</a>"));
    EXPECT_THAT(page, ::testing::Not(HasSubstr(std::string(reason_phrase(c.status)))));
    EXPECT_TRUE(utf8_decode_strict(page).has_value());
  }
}

TEST(AppRouting, AFailureInsideTheHandlerIsA500WithoutDetail) {
  App app(App::Services{[](const Upload&) -> std::optional<std::u32string> {
                          throw std::runtime_error("secret detail /etc/passwd");
                        },
                        fake_report});
  const Response r = app.handle(post({part("original", "a.docx"), part("compare", "b.docx")}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, error_page(500));
  EXPECT_THAT(r.body, ::testing::Not(HasSubstr("secret")));
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr);
}

// Each row: the parts of a POST and the message it is answered with.
TEST(UploadFile, MessagesInTheOrderOfTheChecks) {
  struct Case {
    const char* what;
    std::vector<UploadedFile> files;
    std::string_view answer;
  } cases[] = {
      {"no parts at all", {}, MSG_NO_ORIGINAL},
      {"only compare", {part("compare", "b.docx")}, MSG_NO_ORIGINAL},
      {"original without a file name", {part("original", ""), part("compare", "b.docx")}, MSG_NO_ORIGINAL},
      {"original without a name beats a broken compare",
       {part("original", ""), part("compare", "")},
       MSG_NO_ORIGINAL},
      {"no compare", {part("original", "a.docx")}, MSG_NO_COMPARE},
      {"compare without a file name", {part("original", "a.docx"), part("compare", "")}, MSG_NO_COMPARE},
      {"one compare name empty after cleaning",
       {part("original", "a.docx"), part("compare", "b.docx"), part("compare", "文件")},
       MSG_NO_COMPARE},
      {"a name of dots", {part("original", "a.docx"), part("compare", "...")}, MSG_NO_COMPARE},
      {"original with an unknown extension, no compare", {part("original", "a.txt")}, MSG_NO_COMPARE},
      {"original with an unknown extension",
       {part("original", "a.txt"), part("compare", "b.docx")},
       MSG_BAD_FORMAT},
      {"original without a dot", {part("original", "docx"), part("compare", "b.docx")}, MSG_BAD_FORMAT},
      {"unknown original is not extracted",
       {part("original", "a.pdf", "<fail>"), part("compare", "b.docx")},
       MSG_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Response r = fake_app().handle(post(c.files));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.body, c.answer);
    EXPECT_TRUE(r.headers.empty());
  }
}

TEST(UploadFile, APostThatIsNotAFormGetsTheOriginalMessage) {
  Request req;
  req.method = "POST";  // the adapter hands over no parts for a body that is not multipart
  EXPECT_EQ(fake_app().handle(req).body, MSG_NO_ORIGINAL);
}

TEST(UploadFile, TheOriginalIsExtractedBeforeTheCompareChecks) {
  // A broken original fails the request even when there is nothing to compare it with.
  const std::string unreadable =
      "Не удалось прочитать файл «a.docx»: он повреждён или не является документом .docx";
  struct Case {
    std::vector<UploadedFile> files;
    int status;
    std::string body;
  } cases[] = {
      {{part("original", "a.docx", "<fail>")}, 500, error_page(500)},
      {{part("original", "a.docx", "<fail>"), part("compare", "")}, 500, error_page(500)},
      {{part("original", "a.docx", "<none>")}, 200, unreadable},
      {{part("original", "a.docx", "<damaged>"), part("compare", "")}, 200, unreadable},
      {{part("original", "a.docx", "<damaged>"), part("compare", "b.docx", "<encrypted>")}, 200, unreadable},
  };
  for (const auto& c : cases) {
    const Response r = fake_app().handle(post(c.files));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

// Each kind of unreadable document, as original and as compared document: its own reason after
// the name as it was sent.
TEST(UploadFile, AnUnreadableDocumentIsAnsweredWithItsReason) {
  const std::string head = "Не удалось прочитать файл ";
  struct Case {
    const char* name;
    const char* content;
    std::string message;
  } cases[] = {
      {"Отчёт.docx", "<damaged>", head + "«Отчёт.docx»: он повреждён или не является документом .docx"},
      {"Отчёт.DOC", "<none>", head + "«Отчёт.DOC»: он повреждён или не является документом .doc"},
      {"x.doc", "<encrypted>", head + "«x.doc»: он зашифрован (защищён паролем)"},
      {"x.doc", "<old>",
       head + "«x.doc»: это документ Word 6.0/95, такой старый формат не поддерживается; сохраните его как "
              "документ Word 97–2003 или .docx"},
      {"x.docx", "<limit>", head + "«x.docx»: он слишком большой или слишком глубоко вложенный"},
      {"<b>&\"'.docx", "<damaged>",
       head + "«&lt;b&gt;&amp;&quot;&#39;.docx»: он повреждён или не является документом .docx"},
      {"a\xff.docx", "<damaged>", head + "«a\uFFFD.docx»: он повреждён или не является документом .docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.content);
    for (const bool as_original : {true, false}) {
      const std::vector<UploadedFile> files =
          as_original
              ? std::vector<UploadedFile>{part("original", c.name, c.content), part("compare", "b.docx")}
              : std::vector<UploadedFile>{part("original", "a.docx"), part("compare", c.name, c.content)};
      const Response r = fake_app().handle(post(files));
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
      EXPECT_EQ(r.body, c.message) << (as_original ? "original" : "compared");
      EXPECT_TRUE(r.headers.empty());
    }
  }
  // A compared document that no extractor takes is told so (an original like that never gets here).
  for (const char* name : {"notes.txt", "notes"}) {
    const Response r = fake_app().handle(post({part("original", "a.docx"), part("compare", name, "<none>")}));
    EXPECT_EQ(r.body,
              head + "«" + name + "»: формат файла не поддерживается, допустимые форматы: .doc, .docx, .odt");
  }
}

// Which reason an unreadable upload is given when several fit: an empty file is "он пуст" whatever
// its name, then a name no extractor takes, then what the extractor said.
TEST(UploadFile, TheReasonsOfAnUnreadableDocumentInTheirOrder) {
  struct Case {
    const char* name;
    const char* content;
    bool extractor_fails;  // throws ExtractError; otherwise it finds no text
    std::string_view reason;
  } cases[] = {
      {"пустой.txt", "", false, MSG_EMPTY_FILE},
      {"пустой", "", true, MSG_EMPTY_FILE},
      {"пустой.docx", "", true, MSG_EMPTY_FILE},
      {"заметки.txt", "x", false, MSG_UNSUPPORTED_FILE},
      {"заметки", "x", true, MSG_UNSUPPORTED_FILE},
      {"отчёт.odt", "x", true, "он повреждён или не является документом .odt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto extract = [&](const Upload&) -> std::optional<std::u32string> {
      if (c.extractor_fails) throw ExtractError("no document");
      return std::nullopt;
    };
    try {
      const FilePart file("compare", c.name, c.content);
      text_of(Upload(file), extract);
      ADD_FAILURE() << "no error";
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), "Не удалось прочитать файл «" + std::string(c.name) + "»: " + std::string(c.reason));
    }
  }
}

TEST(UploadFile, OneComparedDocumentAnswersTheReportItself) {
  const Response r = fake_app().handle(
      post({part("original", "REPORT.DOCX", "a\r\nb\rc\n"), part("compare", "b.odt", "a\n\nb")}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.header("Content-Disposition"), nullptr);
  // Lines split at every break, each ending in one LF; an extension other than the original's
  // is compared all the same.
  EXPECT_EQ(r.body, "FROM[a\n][b\n][c\n] TO[a\n][\n][b\n]");
}

TEST(UploadFile, LineSplitting) {
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"", ""},
      {"\n", "[\n]"},
      {"a", "[a\n]"},
      {"a\n", "[a\n]"},
      {"a\n\r", "[a\n][\n]"},
      {"a\v b\f c\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       "[a\n][ b\n][ c\n][d\n][e\n][f\n]"},
      {"x\u0085y\u2028z\u2029", "[x\n][y\n][z\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Response r =
        fake_app().handle(post({part("original", "a.doc", ""), part("compare", "b.doc", c.text)}));
    EXPECT_EQ(r.body, std::string("FROM TO") + c.lines);
  }
}

TEST(UploadFile, SeveralComparedDocumentsAnswerTheArchive) {
  const Response r =
      fake_app().handle(post({part("original", "a.docx", "orig"), part("original", "ignored.docx", "<fail>"),
                              part("compare", "b.docx", "one"), part("compare", "../c.odt", "two"),
                              part("compare", "Отчёт (2).doc", "three"), part("compare", "b.docx", "four")}));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/zip");
  EXPECT_EQ(header(r, "Content-Disposition"), "attachment;filename=compared.zip");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  const auto members = webtest::read_zip(r.body);
  ASSERT_TRUE(members);
  std::vector<std::string> names;
  for (const auto& m : *members) names.push_back(m.name);
  EXPECT_THAT(names, ElementsAre("a.docx vs b.docx.html", "a.docx vs c.odt.html", "a.docx vs Отчёт_2.doc.html",
                                 "a.docx vs b.docx.html"));
  const char* bodies[] = {"one", "two", "three", "four"};
  for (std::size_t i = 0; i < members->size(); ++i) {
    const auto& m = (*members)[i];
    EXPECT_EQ(m.data, std::string("FROM[orig\n] TO[") + bodies[i] + "\n]");
    EXPECT_EQ(m.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(m.flags & 0x0800, i == 2 ? 0x0800 : 0) << m.name;  // UTF-8 flag only where needed
  }
}

TEST(UploadFile, AnInternalFailureOfAJobFailsTheRequest) {
  for (std::size_t at : {0u, 1u, 2u}) {
    std::vector<UploadedFile> files{part("original", "a.docx")};
    for (std::size_t i = 0; i < 3; ++i) files.push_back(part("compare", "b.docx", i == at ? "<fail>" : "ok"));
    EXPECT_EQ(fake_app().handle(post(files)).status, 500) << "at " << at;
  }
  EXPECT_EQ(fake_app().handle(post({part("original", "a.docx"), part("compare", "b.docx", "<fail>")})).status,
            500);
}

// Several failures: the first compared document in upload order that failed decides, whatever
// the order the jobs ended in; an internal failure before it makes the 500 page.
TEST(UploadFile, TheFirstFailureInUploadOrderDecides) {
  const std::string head = "Не удалось прочитать файл ";
  struct Case {
    std::vector<const char*> contents;  // of c0.docx, c1.docx, ...
    int status;
    std::string body;
  } cases[] = {
      {{"ok", "<encrypted>", "<limit>"}, 200, head + "«c1.docx»: он зашифрован (защищён паролем)"},
      {{"<limit>", "ok", "<encrypted>"},
       200,
       head + "«c0.docx»: он слишком большой или слишком глубоко вложенный"},
      {{"ok", "ok", "ok", "<none>", "<old>"},
       200,
       head + "«c3.docx»: он повреждён или не является документом .docx"},
      {{"ok", "<damaged>", "<fail>"}, 200, head + "«c1.docx»: он повреждён или не является документом .docx"},
      {{"ok", "<fail>", "<damaged>"}, 500, error_page(500)},
  };
  for (const auto& c : cases) {
    std::vector<UploadedFile> files{part("original", "a.docx")};
    for (std::size_t i = 0; i < c.contents.size(); ++i)
      files.push_back(part("compare", "c" + std::to_string(i) + ".docx", c.contents[i]));
    const Response r = fake_app().handle(post(files));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
  }
}

// A 70,000-byte compared name (and original name) still gives a valid archive.
TEST(UploadFile, HugeNamesGiveAValidArchive) {
  std::string huge;
  while (huge.size() < 70000) huge += "Йод ё";
  const Response r =
      fake_app().handle(post({part("original", huge + ".docx", "orig"), part("compare", huge + ".docx", "one"),
                              part("compare", "Мой отчёт.docx", "two")}));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  const auto members = webtest::read_zip(r.body);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  for (const auto& m : *members) {
    EXPECT_LE(m.name.size(), 255u);
    EXPECT_TRUE(utf8_decode_strict(m.name).has_value()) << m.name;
    EXPECT_THAT(m.name, ::testing::StartsWith("Йод_ёЙод_ё"));
    EXPECT_THAT(m.name, ::testing::EndsWith(".html"));
  }
  EXPECT_THAT((*members)[1].name, ::testing::EndsWith(" vs Мой_отчёт.docx.html"));
  EXPECT_EQ((*members)[0].data, "FROM[orig\n] TO[one\n]");
}

TEST(UploadFile, AtMostAHundredJobsRunAtOnceAndEveryResultKeepsItsPlace) {
  // Every job waits until a hundred are running (or a generous safety time has passed), so the
  // peak shows both that the jobs run side by side and that the pool stops at a hundred.
  std::mutex m;
  std::condition_variable cv;
  int active = 0, peak = 0;
  bool released = false;
  auto text = [&](const Upload& u) -> std::optional<std::u32string> {
    const FilePart& f = u.file;
    if (f.name == "compare") {
      std::unique_lock lock(m);
      peak = std::max(peak, ++active);
      if (active >= 100) released = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
      --active;
    }
    return utf8_decode(f.content);
  };
  App app(App::Services{text, fake_report});
  app.set_job_workers(200);  // more workers than one request may occupy
  std::vector<UploadedFile> files{part("original", "a.odt", "o")};
  for (int i = 0; i < 150; ++i)
    files.push_back(part("compare", "d" + std::to_string(i) + ".odt", std::to_string(i)));
  const Response r = app.handle(post(files));
  EXPECT_EQ(peak, 100);
  ASSERT_EQ(r.status, 200);
  const auto members = webtest::read_zip(r.body);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 150u);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_EQ((*members)[i].name, "a.odt vs d" + std::to_string(i) + ".odt.html");
    EXPECT_EQ((*members)[i].data, "FROM[o\n] TO[" + std::to_string(i) + "\n]");
  }
}

}  // namespace
}  // namespace talmir::wsgitest

namespace talmir::wsgitest {
namespace {

// The real extractor choice: by the lower-cased extension of the client's name alone.
TEST(GetText, ChoosesTheExtractorByName) {
  EXPECT_EQ(get_text(FilePart("compare", "notes.txt", "plain text")), std::nullopt);
  EXPECT_EQ(get_text(FilePart("compare", "x.odt", "no archive at all")), std::nullopt);
  EXPECT_THROW(get_text(FilePart("compare", "notes", "plain text")), std::exception);
  EXPECT_THROW(extractionJob(FilePart("compare", "notes.txt", "plain"), U"a\n"), std::exception);

  const auto docx = test::read_file(test::corpus_path("docx/poi__delins.docx"));
  if (!docx) GTEST_SKIP() << "corpus not found";
  const auto lower = get_text(FilePart("original", "a.docx", *docx));
  ASSERT_TRUE(lower.has_value());
  EXPECT_FALSE(lower->empty());
  EXPECT_EQ(get_text(FilePart("original", "REPORT.DOCX", *docx)), lower);
  // The content is not examined for its kind: a .docx package named .odt is read as .odt.
  EXPECT_THROW(get_text(FilePart("compare", "a.odt", *docx)), std::exception);
}

}  // namespace
}  // namespace talmir::wsgitest
