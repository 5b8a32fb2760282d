# The web tests read archives with libzip; the browser test drives Debian's chromium through
# npm playwright-core against `tdiff serve`.
if(TARGET web_tests)
  pkg_check_modules(WEBTEST_LIBZIP REQUIRED IMPORTED_TARGET libzip)
  # zlib itself builds the attack archives' raw DEFLATE streams.
  pkg_check_modules(WEBTEST_ZLIB REQUIRED IMPORTED_TARGET zlib)
  target_link_libraries(web_tests PRIVATE PkgConfig::WEBTEST_LIBZIP PkgConfig::WEBTEST_ZLIB)
  # The server's refusals as the operator reads them (window/operator.hpp).
  target_link_libraries(web_tests PRIVATE operator_words)
endif()

find_program(TALMIR_NODE node)
if(TALMIR_NODE AND TARGET tdiff)
  add_test(NAME web_browser
           COMMAND ${TALMIR_NODE} ${CMAKE_CURRENT_LIST_DIR}/browser.mjs $<TARGET_FILE:tdiff> ${TALMIR_CORPUS})
  set_tests_properties(web_browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS web)
endif()

# tdiff's web commands as a user runs them.
if(TARGET tdiff)
  add_test(NAME web_tdiff_serve_bad_port COMMAND tdiff serve 127.0.0.1 8080x 4)
  set_tests_properties(web_tdiff_serve_bad_port PROPERTIES
                       PASS_REGULAR_EXPRESSION "tdiff serve: неверный порт «8080x»" LABELS web)
  if(EXISTS "${TALMIR_CORPUS}/docx/poi__delins.docx")
    add_test(NAME web_tdiff_compare
             COMMAND tdiff compare ${TALMIR_CORPUS}/docx/poi__delins.docx ${TALMIR_CORPUS}/odt/odftk__footnote.odt)
    set_tests_properties(web_tdiff_compare PROPERTIES PASS_REGULAR_EXPRESSION "</html>" LABELS web)
  endif()
endif()
