#pragma once
// What the service tells the user about a mistake the user can mend: the messages, in Russian, and
// the UserError that carries one to the answer.
#include <stdexcept>
#include <string>
#include <string_view>

namespace talmir::wsgitest {

// A failure the user caused and can mend (an unreadable document, a comparison past a limit): the
// request is answered like the other user errors, status 200 with what() as the bare text, which
// is therefore always a Russian message fit for the page (HTML-escaped where it quotes the user).
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The messages a comparison past a limit ends with; `filename` is the compared document's name
// as the client sent it (it is HTML-escaped here).
std::string msg_report_too_large(std::string_view filename);
std::string msg_comparison_too_long(std::string_view filename);

// The 503 answer when the document text of the requests in hand leaves no room for another.
inline constexpr std::string_view MSG_SERVER_BUSY =
    "Сервер перегружен: сейчас сравнивается слишком много документов. "
    "Повторите попытку через несколько минут.";

// Text for the page: & < > " and ' as character references, everything else as it is.
std::string html_escape(std::string_view text);

}  // namespace talmir::wsgitest
