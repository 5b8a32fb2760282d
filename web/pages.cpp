/*
 * Builds the service's error pages: reason_phrase gives the English status-line text, while title
 * and explanation give the Russian heading and sentence that error_page sets into a complete UTF-8
 * HTML document. standard wraps such a page in a Response, and the 404, 405 and 500 answers of the
 * application layer are made from it.
 */
#include "web/pages.hpp"

namespace talmir::wsgitest {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // Any status without its own case is split only on 500: 502 gives "Server Error" and 418 gives
    // "Client Error".
    default:
      return status >= 500 ? "Server Error" : "Client Error";
  }
}

namespace {

// What the server's own pages tell the user; never what went wrong inside.
std::string_view title(int status) {
  switch (status) {
    case 400:
      return "Неверный запрос";
    case 404:
      return "Страница не найдена";
    case 405:
      return "Метод не поддерживается";
    case 408:
      return "Время ожидания запроса истекло";
    case 411:
      return "Не указана длина запроса";
    case 413:
      return "Слишком большой запрос";
    case 414:
      return "Слишком длинный адрес";
    case 431:
      return "Слишком большие заголовки запроса";
    case 500:
      return "Внутренняя ошибка сервера";
    case 503:
      return "Сервис временно недоступен";
    // 415, 416 and 501 have a reason phrase but no heading here, so they fall to this default by
    // the same 500 split.
    default:
      return status >= 500 ? "Ошибка сервера" : "Ошибка запроса";
  }
}

std::string_view explanation(int status) {
  switch (status) {
    case 400:
      return "Сервер не смог разобрать запрос.";
    case 404:
      return "По этому адресу ничего нет.";
    case 405:
      return "Этот адрес не принимает запросы такого вида.";
    case 408:
      return "Запрос не пришёл вовремя.";
    case 411:
      return "Запрос пришёл без указания своей длины.";
    case 413:
      return "Запрос больше, чем принимает сервер. Отправьте файлы поменьше или по одному.";
    case 414:
      return "Адрес запроса длиннее, чем принимает сервер.";
    case 431:
      return "Заголовки запроса больше, чем принимает сервер.";
    case 500:
      return "Сервер не смог выполнить запрос.";
    case 503:
      return "Сервер сейчас перегружен. Повторите запрос немного позже.";
    // This default does not split by class: every unlisted status gets the same general sentence.
    default:
      return "На запрос не удалось ответить.";
  }
}

}  // namespace

// In Russian, like the rest of the service, with the way back to the upload page.
std::string error_page(int status) {
  // The heading appears twice, once after the code in the title and once as the h1. Every inserted
  // text comes from the fixed tables above, never from the request.
  const std::string code = std::to_string(status);
  const std::string heading(title(status));
  std::string page = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += code + " " + heading + "</title>\n</head>\n<body>\n<h1>" + heading + "</h1>\n<p>";
  page += explanation(status);
  page += "</p>\n<p><a href=\"/\">Вернуться на главную страницу</a></p>\n</body>\n</html>\n";
  return page;
}

namespace {

// content_type and headers stay at Response's defaults, so each standard page goes out as UTF-8
// HTML with only the headers callers add.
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
  // A 405 answer names the methods the route accepts, and ALLOWED_METHODS keeps this list the same
  // as the one OPTIONS answers with.
  r.headers.emplace_back("Allow", std::string(ALLOWED_METHODS));
  return r;
}

Response internal_error() { return standard(500); }

}  // namespace talmir::wsgitest
