// The upload page as text: its frame, the inline library and the page's own fixed texts. How it
// behaves is shown in a real browser (browser.mjs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/web/test_support.hpp"
#include "web/wsgitest.hpp"

namespace talmir::wsgitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(UploadPage, Frame) {
  const std::string page(UPLOAD_PAGE);
  EXPECT_THAT(page, StartsWith("\n   <html>\n<head>"));
  EXPECT_THAT(page, Not(HasSubstr("<!DOCTYPE")));
  // head, style, library, body, page script, in this order.
  std::size_t at = 0;
  for (const char* mark : {"<head>", "</head>", "<style>", "</style>", "<script>", "</script>", "<body>",
                           "</body>", "<script>", "</script>", "</html>"}) {
    const auto next = page.find(mark, at);
    ASSERT_NE(next, std::string::npos) << mark;
    at = next + 1;
  }
  const auto library = page.find("<script>") + 8;
  EXPECT_EQ(page.compare(library, 35, "\n/*! jQuery v1.12.4 | (c) jQuery Fo"), 0);
  // The whole published file, byte for byte.
  const auto published =
      test::read_file(std::string(TALMIR_SOURCE_DIR) + "/node_modules/jquery/dist/jquery.min.js");
  if (published) {
    std::string text = *published;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(page.compare(library + 1, text.size(), text), 0);
  }
}

TEST(UploadPage, FixedTexts) {
  const std::string page(UPLOAD_PAGE);
  for (const char* text : {
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">",
           "<meta name=\"description\" content=\"Сравнение документов\">",
           "<title>Талмир - инструмент для сравнения текстов и таблиц</title>",
           "content=\"width=device-width, initial-scale=1, shrink-to-fit=no\"",
           "<h1 class=\"gradient\">Талмир</h1>",
           "<form class=\"compare\" method=\"post\" enctype=\"multipart/form-data\">",
           "name=\"original\" required accept=\".doc,.docx,.odt\"",
           "name=\"compare\" required multiple accept=\".doc,.docx,.odt\"",
           ">Выберите файл<",
           ">или перетащите его сюда<",
           ">Сравнить</button>",
           "Формат файла не поддерживается! Допустимые форматы: ",
           "Сравнение файлов с разными расширениями невозможно",
           " файлов выбрано",
           "<h2>Результат</h2> ",
           "<div class=\"reset-compare\">Сбросить</div>",
           "'Сравнение не выполнено: '",
           "'Сервер ответил ошибкой '",
           "'Сервер не ответил. Проверьте соединение и повторите попытку.'",
           "'Сравнение выполнено: архив с отчётами сохранён как «'",
       }) {
    EXPECT_THAT(page, HasSubstr(text));
  }
  // Nothing is fetched from elsewhere (the library's own code aside, which mentions such things).
  const auto library = page.find("<script>");
  const std::string own = page.substr(0, library) + page.substr(page.find("</script>", library));
  for (const char* external : {"src=", "<link", "@import", "url(http", "url('http", "url(\"http"})
    EXPECT_THAT(own, Not(HasSubstr(external)));
}

}  // namespace
}  // namespace talmir::wsgitest
