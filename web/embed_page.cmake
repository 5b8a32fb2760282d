# Build step: puts jQuery into the upload page and writes the page as a C++ constant.
#   cmake -DPAGE=<page template> -DJQUERY=<jquery.min.js> -DOUT=<generated .cpp> -P embed_page.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT EXISTS "${JQUERY}")
  message(FATAL_ERROR "jQuery 1.12.4 is missing: ${JQUERY} does not exist. "
                      "Run scripts/setup.sh (it installs the pinned npm packages with 'npm ci').")
endif()
file(READ "${JQUERY}" jquery)
string(SUBSTRING "${jquery}" 0 80 banner)
if(NOT banner MATCHES "^/\\*! jQuery v1\\.12\\.4 ")
  message(FATAL_ERROR "${JQUERY} is not jQuery 1.12.4 (it begins: ${banner}). "
                      "Run 'npm ci' in the source folder to restore the pinned version.")
endif()
string(TOLOWER "${jquery}" jquery_lower)
string(FIND "${jquery_lower}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${JQUERY} contains '</script' and cannot be served inline.")
endif()
string(REGEX REPLACE "\n+$" "" jquery "${jquery}")

file(READ "${PAGE}" page)
string(FIND "${page}" "@JQUERY@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no @JQUERY@ placeholder.")
endif()
string(REPLACE "@JQUERY@" "${jquery}" page "${page}")
file(WRITE "${OUT}.html" "${page}")

# Every byte as a \xHH escape, 64 bytes to a line, so any content survives the C++ compiler.
file(READ "${OUT}.html" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f]))"
       "\\1\"\n\"" escaped "${escaped}")
file(WRITE "${OUT}.tmp"
"// Generated from web/upload_page.html and jQuery by web/embed_page.cmake; do not edit.
#include \"web/pages.hpp\"

namespace talmir::wsgitest {
namespace {
constexpr char kPage[] =
\"${escaped}\";
}  // namespace
const std::string_view UPLOAD_PAGE(kPage, sizeof kPage - 1);
}  // namespace talmir::wsgitest
")
file(RENAME "${OUT}.tmp" "${OUT}")
