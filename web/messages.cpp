/*
 * Builds the Russian messages shown when a comparison stops past its report-size or time limit,
 * and escapes the user's file name for HTML before it is quoted in them.
 */
#include "web/messages.hpp"

namespace talmir::wsgitest {

std::string html_escape(std::string_view text) {
  std::string out;
  // The escaped text is at least as long as the input, so this reserve is a lower bound; each
  // special character adds four or five bytes.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string msg_report_too_large(std::string_view filename) {
  return "Сравнение с файлом «" + html_escape(filename) +
         "» прервано: отчёт о сравнении был бы слишком большим (в документах слишком много строк или различий).";
}

std::string msg_comparison_too_long(std::string_view filename) {
  return "Сравнение с файлом «" + html_escape(filename) + "» прервано: оно заняло слишком много времени.";
}

}  // namespace talmir::wsgitest
