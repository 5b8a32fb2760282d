# The wall between a library's users and its internals (top-level CMakeLists): each case compiles
# one #include with exactly the include path a program is built with, and expects the header to be
# found, or not found at all. The found cases show the path is the program's real one, so that the
# others fail for the right reason.
set(talmir_layout_cases
  # program       header                                  expected
  "talmir         web/serve.hpp                           found"
  "talmir         web/detail/jobpool.hpp                  missing"
  "talmir         web/detail/exchange.hpp                 missing"
  "talmir         compare/detail/pairsearch.hpp           missing"
  "tdiff-web      web/wsgitest.hpp                        found"
  "tdiff-web      web/detail/gzip.hpp                     missing"
  "tdiff-web      window/operator.hpp                     found"
  "tdiff-web      window/control.hpp                      missing"
  "tdiff          compare/matcher.hpp                     found"
  "tdiff          compare/textdiff.hpp                    found"
  "tdiff          compare/detail/matcher_index.hpp        missing"
  "tdiff-extract  extract/odtext.hpp                      found"
  "tdiff-extract  extract/detail/xmlstream.hpp            missing"
  "tdiff-extract  text/detail/utf8_sequence.hpp           missing")
foreach(case ${talmir_layout_cases})
  string(REGEX REPLACE " +" ";" case "${case}")
  list(GET case 0 program)
  list(GET case 1 header)
  list(GET case 2 expected)
  string(REGEX REPLACE "[/.]" "_" stem "${program}_${header}")
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/layout/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  add_test(NAME layout_${stem}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
                   "-I$<JOIN:$<TARGET_PROPERTY:${program},INCLUDE_DIRECTORIES>,;-I>" ${probe}
           COMMAND_EXPAND_LISTS)
  set_tests_properties(layout_${stem} PROPERTIES LABELS layout)
  if(expected STREQUAL "missing")
    # g++: "web/detail/gzip.hpp: No such file"; clang: "'web/detail/gzip.hpp' file not found".
    string(REPLACE "." "\\." pattern "${header}")
    set_tests_properties(layout_${stem} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${pattern}'?:? (No such file|file not found)")
  endif()
endforeach()
