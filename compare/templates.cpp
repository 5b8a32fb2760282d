// The four fixed texts the Report page is assembled from. Every byte here ends up in every page,
// so the lengths are pinned below: a stray space or a lost line would change each report.

#include <string_view>

#include "compare/htmldiff.hpp"

namespace talmir::textdiff {
namespace {

// The outer page, with %(name)s placeholders for the charset, styles, legend and table. The
// leading line feed counts toward both pinned numbers below.
constexpr std::u32string_view kFileTemplate =
    U"\n"
    U"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
    U"          \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    U"\n"
    U"<html>\n"
    U"\n"
    U"<head>\n"
    U"    <meta http-equiv=\"Content-Type\"\n"
    U"          content=\"text/html; charset=%(charset)s\" />\n"
    U"    <title></title>\n"
    U"    <style type=\"text/css\">%(styles)s\n"
    U"    </style>\n"
    U"</head>\n"
    U"\n"
    U"<body>\n"
    U"    %(legend)s%(table)s\n"
    U"</body>\n"
    U"\n"
    U"</html>";

// The style text starts with a line feed and ends right after the last closing brace, with no line
// feed. In the page its layout therefore depends on what follows "%(styles)s" in the file
// template, which is "\n    </style>".
constexpr std::u32string_view kStyles =
    U"\n"
    U"        table.diff {font-family: \"Times New Roman\", Times, serif; border:medium;}\n"
    U"        .header {background-color:#e0e0e0}\n"
    U"        td.header {display:none;text-align:right}\n"
    U"        td.next {vertical-align:top}\n"
    U"        td.formatedtext {width:49%}\n"
    U"        /* td.next1 {display:none;vertical-align:top} */\n"
    U"        .next {background-color:#c0c0c0}\n"
    U"        .next1 {background-color:#c0c0c0}\n"
    U"        .add {background-color:#aaffaa}\n"
    U"        .chg {background-color:#ffff77}\n"
    U"        .sub {background-color:#ffaaaa}\n"
    U"        table {\n"
    U"            width: 100%;\n"
    U"            border: 1px solid #7777777d;\n"
    U"            color: var(--main-bg-color);\n"
    U"        }\n"
    U"\n"
    U"        thead {\n"
    U"            background: #892aa8;\n"
    U"            color: #fff;\n"
    U"            border-top-left-radius: 16px;\n"
    U"            border-top-right-radius: 16px;\n"
    U"        }\n"
    U"\n"
    U"        thead td {\n"
    U"            padding: 10px;\n"
    U"        }\n"
    U"\n"
    U"        tbody tr {\n"
    U"            border-bottom: 1px solid #7777777d;\n"
    U"        }\n"
    U"\n"
    U"        tbody td {\n"
    U"            padding: 10px;\n"
    U"            border-bottom: 1px solid #ccc;\n"
    U"        }";

// The %(data_rows)s placeholder starts its own line and runs straight into the indent before
// </tbody>. Whatever is put there must end with its own line break, or the closing tag shares the
// last row's line.
constexpr std::u32string_view kTableTemplate =
    U"\n"
    U"    <table class=\"diff\" id=\"chg_%(prefix)s_top\"\n"
    U"           cellspacing=\"0\" cellpadding=\"0\" rules=\"groups\" >\n"
    U"        <colgroup></colgroup> <colgroup></colgroup> <colgroup></colgroup>\n"
    U"        <colgroup></colgroup> <colgroup></colgroup> <colgroup></colgroup>\n"
    U"        %(header_row)s\n"
    U"        <tbody>\n"
    U"%(data_rows)s        </tbody>\n"
    U"    </table>";

// These are char32_t literals, so size() counts code points, not bytes. Each Cyrillic letter of
// the labels counts once here, though it takes two bytes once encoded as UTF-8.
constexpr std::u32string_view kLegend =
    U"\n"
    U"            <table class=\"diff\" summary=\"Legends\">\n"
    U"                <tr> <th colspan=\"2\"> Легенда </th> </tr>\n"
    U"                <tr> <td> <table border=\"\" summary=\"Colors\">\n"
    U"                            <tr><th> Цвета </th> </tr>\n"
    U"                            <tr><td class=\"add\">&nbsp;Добавлено&nbsp;</td></tr>\n"
    U"                            <tr><td class=\"chg\">&nbsp;Изменено&nbsp;</td> </tr>\n"
    U"                            <tr><td class=\"sub\">&nbsp;Удалено&nbsp;</td> </tr>\n"
    U"                        </table></td>\n"
    U"                    <td> <table border=\"\" summary=\"Links\">\n"
    U"                            <tr><th colspan=\"2\"> Ссылки </th> </tr>\n"
    U"                            <tr><td>(П)ервое изменение</td> </tr>\n"
    U"                            <tr><td>(С)ледующее изменение</td> </tr>\n"
    U"                            <tr><td>(Н)аверх</td> </tr>\n"
    U"                        </table></td> </tr>\n"
    U"            </table>";

// Counts line feeds plus one, so "a\nb" gives 2, an empty view gives 1, and a trailing line feed
// adds an empty last line. It is constexpr so the checks below run at compile time.
constexpr std::size_t count_lines(std::u32string_view t) {
  std::size_t n = 1;
  for (char32_t c : t) n += c == U'\n';
  return n;
}

// An edit that adds or drops a character or a line breaks the build until the pinned numbers are
// changed. A same-length replacement of characters passes both checks unnoticed.
static_assert(kFileTemplate.size() == 366 && count_lines(kFileTemplate) == 19);
static_assert(kStyles.size() == 1046 && count_lines(kStyles) == 37);
static_assert(kTableTemplate.size() == 338 && count_lines(kTableTemplate) == 9);
static_assert(kLegend.size() == 885 && count_lines(kLegend) == 16);

}  // namespace

// These views point into the string literals, which have static storage. They stay valid for the
// whole run, and the text is not copied.
const std::u32string_view _file_template = kFileTemplate;
const std::u32string_view _styles = kStyles;
const std::u32string_view _table_template = kTableTemplate;
const std::u32string_view _legend = kLegend;

}  // namespace talmir::textdiff
