# The developer tool's text-diff subcommands, checked against GNU patch.
add_test(NAME tdiff_formats COMMAND ${CMAKE_CURRENT_LIST_DIR}/tdiff_formats.sh $<TARGET_FILE:tdiff>)
set_tests_properties(tdiff_formats PROPERTIES LABELS compare SKIP_RETURN_CODE 77)
