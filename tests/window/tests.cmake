# The control window, driven as a whole program on a private Xvfb display.
find_package(ZLIB REQUIRED)
pkg_check_modules(WINDOW_TEST_TK REQUIRED IMPORTED_TARGET tk8.6 tcl8.6 x11)
file(GLOB window_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(window_tests ${window_test_srcs})
add_dependencies(window_tests talmir)
target_include_directories(window_tests PRIVATE ${CMAKE_BINARY_DIR}/window/generated)
target_link_libraries(window_tests PRIVATE talmir_test_warnings PkgConfig::WINDOW_TEST_TK ZLIB::ZLIB testsupport
                      GTest::gmock GTest::gtest_main)
target_compile_definitions(window_tests PRIVATE
  TALMIR_PROGRAM="$<TARGET_FILE:talmir>"
  TALMIR_BINARY_DIR="${CMAKE_BINARY_DIR}")
gtest_discover_tests(window_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS window TIMEOUT 300)
